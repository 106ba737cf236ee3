#pragma once

#include <QString>
#include <string>

// A failure reason of the runtime (English, as the journal keeps it) in the window's language:
// the forms the runtime writes and the system's own messages found in it are translated through
// the catalogue; what is not known stays as it was.
QString operator_reason(std::string const& reason);

// The system's message for an error number, in the window's language.
QString system_reason(int code);
