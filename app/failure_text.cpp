#include "failure_text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <system_error>
#include <vector>

namespace {

constexpr char kContext[] = "FailureText";

// The loader's warning of what stays in the tree: a tag kept as it is in the file. Any other
// warning tells of something left out.
char const kKeptTag[] = QT_TRANSLATE_NOOP(
    "FailureText",
    "%1:%2: tag \"%3\" of controller \"%4\" names no point of its model (Type %5, Variable %6, "
    "Number %7): it reads BadConfigurationError");

// The forms of the runtime's reasons, with %1.. where it puts a name or a further reason; the
// last argument of a form that ends with one is a reason of its own. The more particular forms
// come first.
char const* const kForms[] = {
    QT_TRANSLATE_NOOP("FailureText",
                      "channel \"%1\", controller \"%2\", reserve route %3: serial port %4: %5"),
    QT_TRANSLATE_NOOP("FailureText", "channel \"%1\": serial port %2: %3"),
    QT_TRANSLATE_NOOP("FailureText",
                      "The configuration has %1 TCP connections to controllers; with the OPC UA "
                      "server's own that needs %2 open files, but the system allows this program "
                      "%3. Spread the controllers over fewer TCP routes or raise the system's "
                      "open-file limit"),
    QT_TRANSLATE_NOOP("FailureText", "The start was cancelled"),
    QT_TRANSLATE_NOOP("FailureText", "The OPC UA server could not be configured"),
    QT_TRANSLATE_NOOP("FailureText", "The address space was not built"),
    QT_TRANSLATE_NOOP("FailureText", "The address-space build was cancelled"),
    QT_TRANSLATE_NOOP("FailureText", "Node %1 was refused: %2"),
    QT_TRANSLATE_NOOP("FailureText", "Address-space build failed at %1: %2"),
    QT_TRANSLATE_NOOP("FailureText", "Address-space build failed at %1"),
    QT_TRANSLATE_NOOP("FailureText", "The OPC UA server cannot listen on port %1: %2"),
    QT_TRANSLATE_NOOP("FailureText", "The OPC UA server failed to run: %1"),
    QT_TRANSLATE_NOOP("FailureText", "The OPC UA server ended before it ran"),
    QT_TRANSLATE_NOOP("FailureText", "The OPC UA server did not report running in time"),
    QT_TRANSLATE_NOOP("FailureText", "unknown exception"),
    QT_TRANSLATE_NOOP("FailureText", "%1: cannot be written: %2"),
    QT_TRANSLATE_NOOP("FailureText", "%1: cannot be written"),
    QT_TRANSLATE_NOOP("FailureText", "%1: cannot be opened: %2"),
    QT_TRANSLATE_NOOP("FailureText", "%1: cannot be read: %2"),
    QT_TRANSLATE_NOOP("FailureText", "%1: cannot be read"),
    QT_TRANSLATE_NOOP("FailureText", "%1: reading stopped: %2"),
    QT_TRANSLATE_NOOP("FailureText", "%1: reading stopped"),
    QT_TRANSLATE_NOOP("FailureText", "%1: reading cancelled"),
    QT_TRANSLATE_NOOP("FailureText", "%1:%2: the document element is \"%3\", not \"Root\""),
    QT_TRANSLATE_NOOP("FailureText",
                      "%1:%2: the channel's name is %3 characters long; at most %4 are allowed"),
    QT_TRANSLATE_NOOP("FailureText",
                      "%1:%2: the controller's name is %3 characters long; at most %4 are allowed"),
    QT_TRANSLATE_NOOP("FailureText",
                      "%1:%2: the tag's name is %3 characters long; at most %4 are allowed"),
    QT_TRANSLATE_NOOP("FailureText",
                      "%1:%2: the tag's folder name is %3 characters long; at most %4 are allowed"),
    // The loader's warnings: the translations name the line only, the box names the file once.
    QT_TRANSLATE_NOOP("FailureText", "%1:%2: controller \"%3\" skipped: type %4 has no model"),
    kKeptTag,
    // The serial port library's reasons: the call that failed, then the system's message.
    QT_TRANSLATE_NOOP("FailureText", "open: %1"),
    QT_TRANSLATE_NOOP("FailureText", "set_option: %1"),
};

// The system's messages (as the C library words them) that a reason can hold; a message that
// holds another comes before it.
struct SystemMessage {
    int code;
    char const* text;
};
SystemMessage const kSystemMessages[] = {
    {ENOENT, QT_TRANSLATE_NOOP("FailureText", "No such file or directory")},
    {EACCES, QT_TRANSLATE_NOOP("FailureText", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("FailureText", "Operation not permitted")},
    {ENOSPC, QT_TRANSLATE_NOOP("FailureText", "No space left on device")},
    {EFBIG, QT_TRANSLATE_NOOP("FailureText", "File too large")},
    {EDQUOT, QT_TRANSLATE_NOOP("FailureText", "Disk quota exceeded")},
    {EROFS, QT_TRANSLATE_NOOP("FailureText", "Read-only file system")},
    {EIO, QT_TRANSLATE_NOOP("FailureText", "Input/output error")},
    {EBUSY, QT_TRANSLATE_NOOP("FailureText", "Device or resource busy")},
    {ENXIO, QT_TRANSLATE_NOOP("FailureText", "No such device or address")},
    {ENODEV, QT_TRANSLATE_NOOP("FailureText", "No such device")},
    {EISDIR, QT_TRANSLATE_NOOP("FailureText", "Is a directory")},
    {ENOTDIR, QT_TRANSLATE_NOOP("FailureText", "Not a directory")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("FailureText", "File name too long")},
    {ENFILE, QT_TRANSLATE_NOOP("FailureText", "Too many open files in system")},
    {EMFILE, QT_TRANSLATE_NOOP("FailureText", "Too many open files")},
    {EINVAL, QT_TRANSLATE_NOOP("FailureText", "Invalid argument")},
    {ETIMEDOUT, QT_TRANSLATE_NOOP("FailureText", "Connection timed out")},
    {ECONNREFUSED, QT_TRANSLATE_NOOP("FailureText", "Connection refused")},
    {EHOSTUNREACH, QT_TRANSLATE_NOOP("FailureText", "No route to host")},
    {ENETUNREACH, QT_TRANSLATE_NOOP("FailureText", "Network is unreachable")},
    {EADDRINUSE, QT_TRANSLATE_NOOP("FailureText", "Address already in use")},
    {EADDRNOTAVAIL, QT_TRANSLATE_NOOP("FailureText", "Cannot assign requested address")},
    {EEXIST, QT_TRANSLATE_NOOP("FailureText", "File exists")},
    {ELOOP, QT_TRANSLATE_NOOP("FailureText", "Too many levels of symbolic links")},
    {EMLINK, QT_TRANSLATE_NOOP("FailureText", "Too many links")},
    {ETXTBSY, QT_TRANSLATE_NOOP("FailureText", "Text file busy")},
    {ENOTEMPTY, QT_TRANSLATE_NOOP("FailureText", "Directory not empty")},
    {ENOMEM, QT_TRANSLATE_NOOP("FailureText", "Cannot allocate memory")},
    {EOVERFLOW, QT_TRANSLATE_NOOP("FailureText", "Value too large for defined data type")},
    {ENOTTY, QT_TRANSLATE_NOOP("FailureText", "Inappropriate ioctl for device")},
    {EAGAIN, QT_TRANSLATE_NOOP("FailureText", "Resource temporarily unavailable")},
    {EINTR, QT_TRANSLATE_NOOP("FailureText", "Interrupted system call")},
    {EBADF, QT_TRANSLATE_NOOP("FailureText", "Bad file descriptor")},
};

// The XML parser's descriptions of a document it could not read.
char const* const kParserMessages[] = {
    QT_TRANSLATE_NOOP("FailureText", "Error reading from file"),
    QT_TRANSLATE_NOOP("FailureText", "Could not determine tag type"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing document declaration/processing instruction"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing comment"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing CDATA section"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing document type declaration"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing start element tag"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing element attribute"),
    QT_TRANSLATE_NOOP("FailureText", "Error parsing end element tag"),
    QT_TRANSLATE_NOOP("FailureText", "Start-end tags mismatch"),
    QT_TRANSLATE_NOOP("FailureText", "No document element found"),
};

QString translated(char const* source) {
    return QCoreApplication::translate(kContext, source);
}

struct Form {
    char const* source;
    QRegularExpression pattern;
    bool ends_with_reason;
};

// "%1: cannot be read" becomes ^(.*?): cannot be read$; the last argument takes the rest.
std::vector<Form> const& forms() {
    static std::vector<Form> const made = [] {
        std::vector<Form> out;
        QRegularExpression const argument(QStringLiteral("%\\d"));
        for (char const* source : kForms) {
            QString const text = QString::fromUtf8(source);
            QString pattern;
            int from = 0;
            QRegularExpressionMatchIterator it = argument.globalMatch(text);
            while (it.hasNext()) {
                QRegularExpressionMatch const m = it.next();
                pattern += QRegularExpression::escape(text.mid(from, m.capturedStart() - from));
                // "%1:%2:" is a file and its line: the line is a number, so that a path that
                // holds a colon stays whole.
                if (m.capturedStart() > 0 && text[m.capturedStart() - 1] == ':')
                    pattern += QStringLiteral("(\\d+)");
                else
                    pattern += it.hasNext() ? QStringLiteral("(.*?)") : QStringLiteral("(.*)");
                from = m.capturedEnd();
            }
            pattern += QRegularExpression::escape(text.mid(from));
            out.push_back({source, QRegularExpression("^" + pattern + "$"), from == text.size()});
        }
        return out;
    }();
    return made;
}

// `text` with %1.. replaced in one pass, so that an argument holding "%2" stays as it is.
QString filled(QString const& text, QStringList const& arguments) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        int const n = i + 1 < text.size() ? text[i + 1].digitValue() : -1;
        if (text[i] == '%' && n >= 1 && n <= arguments.size()) {
            out += arguments[n - 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString translate_reason(QString const& reason, int depth, char const** matched = nullptr) {
    if (depth < 4) {
        for (Form const& form : forms()) {
            QRegularExpressionMatch const m = form.pattern.match(reason);
            if (!m.hasMatch())
                continue;
            if (matched)
                *matched = form.source;
            QStringList arguments;
            int const last = m.lastCapturedIndex();
            for (int i = 1; i <= last; ++i)
                arguments << (i == last && form.ends_with_reason
                                  ? translate_reason(m.captured(i), depth + 1)
                                  : m.captured(i));
            return filled(translated(form.source), arguments);
        }
    }
    QString out = reason;
    for (SystemMessage const& message : kSystemMessages) {
        QString const english = QString::fromUtf8(message.text);
        if (out.contains(english))
            out.replace(english, translated(message.text));
    }
    for (char const* message : kParserMessages) {
        QString const english = QString::fromUtf8(message);
        if (out.contains(english))
            out.replace(english, translated(message));
    }
    return out;
}

}  // namespace

QString operator_reason(std::string const& reason) {
    return translate_reason(QString::fromStdString(reason), 0);
}

LoadWarning load_warning(std::string const& warning) {
    char const* form = nullptr;
    QString const text = translate_reason(QString::fromStdString(warning), 0, &form);
    return {text, form != kKeptTag};
}

QStringList reason_forms() {
    QStringList out;
    for (char const* source : kForms)
        out << QString::fromUtf8(source);
    return out;
}

QString system_reason(int code) {
    for (SystemMessage const& message : kSystemMessages)
        if (message.code == code)
            return translated(message.text);
    return QString::fromLocal8Bit(std::generic_category().message(code).c_str());
}
