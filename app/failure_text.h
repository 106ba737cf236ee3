#pragma once

#include <QString>
#include <QStringList>
#include <string>

// A failure reason of the runtime (English, as the journal keeps it) in the window's language:
// the forms the runtime writes and the system's own messages found in it are translated through
// the catalogue; what is not known stays as it was.
QString operator_reason(std::string const& reason);

// The system's message for an error number, in the window's language.
QString system_reason(int code);

// A warning of the configuration loader in the window's language, and whether what it tells of
// was left out of the tree (a save then writes the file without it).
struct LoadWarning {
    QString text;
    bool left_out;
};
LoadWarning load_warning(std::string const& warning);

// The runtime's reason forms that operator_reason knows, in English with %1.. where the runtime
// puts a name, a number or a further reason; the tests hold them against the runtime's texts.
QStringList reason_forms();
