// The runtime's failure reasons as the operator reads them: the known forms and the system's
// messages in Russian, whatever else as it came; and every reason the runtime can give the window
// has its Russian form.

#include "failure_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "runtime/serial_link.h"

namespace {

// The English words left in `text`, space-separated: runs of three or more Latin letters, less
// the names an operator reads as they are (protocols, the file's element and attribute names,
// status codes).
std::string english_words(QString text) {
    static QRegularExpression const status("\\b(Bad|Uncertain|Good)[A-Z][A-Za-z]*");
    static QRegularExpression const word("[A-Za-z]{3,}");
    static QStringList const names = {"OPC", "TCP", "Root", "Type", "Variable", "Number", "ioctl"};
    text.remove(status);
    QStringList out;
    for (QRegularExpressionMatchIterator it = word.globalMatch(text); it.hasNext();) {
        QString const w = it.next().captured();
        if (!names.contains(w))
            out << w;
    }
    return out.join(' ').toStdString();
}

bool has_cyrillic(QString const& text) {
    for (QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

}  // namespace

TEST(FailureText, KnownFormsAndSystemMessagesReadInRussian) {
    struct Case {
        char const* name;
        char const* reason;
        char const* shown;
    } const cases[] = {
        {"serial port of a channel",
         "channel \"Channel_1\": serial port /dev/ttyS5: open: No such file or directory",
         "канал «Channel_1»: последовательный порт /dev/ttyS5: открытие порта: Нет такого файла "
         "или каталога"},
        {"serial port of a reserve route",
         "channel \"S\", controller \"O300_1\", reserve route 2: serial port /dev/ttyS1: open: "
         "Permission denied",
         "канал «S», контроллер «O300_1», резервный канал 2: последовательный порт /dev/ttyS1: "
         "открытие порта: Отказано в доступе"},
        {"a reason within a reason", "Node ns=1;s=Line.ZGK was refused: unknown exception",
         "Узел ns=1;s=Line.ZGK не принят: неизвестная ошибка"},
        {"server thread", "The OPC UA server failed to run: BadCommunicationError",
         "OPC UA сервер завершился с ошибкой: BadCommunicationError"},
        {"a port another program holds",
         "The OPC UA server cannot listen on port 4840: Address already in use",
         "OPC UA сервер не может принимать подключения на порту 4840: Адрес уже используется"},
        {"a save", "/plant/conf.xml: cannot be written: No space left on device",
         "/plant/conf.xml: запись невозможна: На устройстве не осталось свободного места"},
        {"a save beyond the file size limit", "/plant/conf.xml: cannot be written: File too large",
         "/plant/conf.xml: запись невозможна: Файл слишком велик"},
        {"a file that is no document", "/plant/conf.xml:3: Error parsing start element tag",
         "/plant/conf.xml:3: Ошибка в открывающем теге элемента"},
        {"an argument that looks like one", "/plant/%2.xml: cannot be read",
         "/plant/%2.xml: не удаётся прочитать"},
        {"too few open files",
         "The configuration has 100 TCP connections to controllers; with the OPC UA server's own "
         "that needs 356 open files, but the system allows this program 300. Spread the "
         "controllers over fewer TCP routes or raise the system's open-file limit",
         "В конфигурации 100 TCP-соединений с контроллерами; вместе с соединениями самого OPC UA "
         "сервера для них нужно 356 открытых файлов, а система разрешает этой программе 300. "
         "Распределите контроллеры по меньшему числу TCP-маршрутов или увеличьте системный предел "
         "числа открытых файлов"},
        {"a name too long",
         "/plant/conf.xml:7: the controller's name is 300 characters long; at most 255 are "
         "allowed",
         "/plant/conf.xml:7: имя контроллера длиной 300 символов, а допускается не более 255"},
        {"a path with a colon",
         "/plant:old/conf.xml:12: controller \"G\" skipped: type 77 has no model",
         "Строка 12: контроллер «G» пропущен: для типа 77 нет модели контроллера"},
        {"unknown", "something else went wrong", "something else went wrong"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(operator_reason(c.reason).toStdString(), c.shown) << c.name;
}

TEST(FailureText, SystemReasonOfAnErrorNumber) {
    EXPECT_EQ(system_reason(EACCES).toStdString(), "Отказано в доступе");
    EXPECT_EQ(system_reason(ENOTDIR).toStdString(), "Это не каталог");
    EXPECT_FALSE(system_reason(EXDEV).isEmpty()) << "the system's own words where none is kept";
}

// Of the loader's warnings only a tag kept as it is leaves the tree holding the whole file.
TEST(FailureText, LoadWarningsSayWhetherSomethingWasLeftOut) {
    struct Case {
        char const* warning;
        bool left_out;
    } const cases[] = {
        {"/p/c.xml:5: controller \"Ghost\" skipped: type 77 has no model", true},
        {"/p/c.xml:7: tag \"IN-01.X\" of controller \"ZGK\" names no point of its model (Type 1, "
         "Variable 9, Number 1): it reads BadConfigurationError",
         false},
        {"/p/c.xml:9: something this build does not know yet", true},
    };
    for (auto const& c : cases) {
        LoadWarning const shown = load_warning(c.warning);
        EXPECT_EQ(shown.left_out, c.left_out) << c.warning;
        EXPECT_FALSE(shown.text.isEmpty()) << c.warning;
    }
}

// Every form that operator_reason knows has its Russian text, with nothing English left in it.
TEST(FailureText, EveryReasonFormHasItsRussianText) {
    QStringList const forms = reason_forms();
    ASSERT_FALSE(forms.isEmpty());
    for (QString const& form : forms) {
        QString const russian =
            QCoreApplication::translate("FailureText", form.toUtf8().constData());
        EXPECT_NE(russian.toStdString(), form.toStdString());
        EXPECT_TRUE(has_cyrillic(russian)) << form.toStdString();
        QString bare = russian;
        bare.remove(QRegularExpression("%\\d"));
        EXPECT_EQ(english_words(bare), "") << russian.toStdString();
    }
}

namespace {

// A string literal of a source file, unescaped, with its statement (the code from the previous
// ";", "{" or "}" to the next ";", literals and comments blanked).
struct Literal {
    QString text;
    QString statement;
};

// The string literals of C++ `source`, adjacent ones joined as the compiler joins them; those of
// preprocessor lines are left out.
std::vector<Literal> literals_of(QString const& source) {
    QString code = source;  // comments and literal contents blanked, offsets kept
    struct Span {
        int begin;  // the opening quote
        int end;    // past the closing quote
        QString text;
    };
    std::vector<Span> spans;
    bool line_start = true;
    for (int i = 0; i < source.size();) {
        QChar const c = source[i];
        if (c == '\n') {
            line_start = true;
            ++i;
            continue;
        }
        if (line_start && c == '#') {
            while (i < source.size() && source[i] != '\n')
                code[i++] = ' ';
            continue;
        }
        if (!c.isSpace())
            line_start = false;
        if (source.mid(i, 2) == "//") {
            while (i < source.size() && source[i] != '\n')
                code[i++] = ' ';
        } else if (source.mid(i, 2) == "/*") {
            int const end = source.indexOf("*/", i + 2);
            int const stop = end < 0 ? source.size() : end + 2;
            for (; i < stop; ++i)
                if (code[i] != '\n')
                    code[i] = ' ';
        } else if (c == '"' || c == '\'') {
            int j = i + 1;
            QString text;
            while (j < source.size() && source[j] != c) {
                if (source[j] == '\\' && j + 1 < source.size()) {
                    QChar const e = source[j + 1];
                    text += e == 'n' ? QChar('\n') : e == 't' ? QChar('\t') : e;
                    j += 2;
                } else {
                    text += source[j++];
                }
            }
            for (int k = i + 1; k < j; ++k)
                code[k] = ' ';
            if (c == '"')
                spans.push_back({i, j + 1, text});
            i = j + 1;
        } else {
            ++i;
        }
    }
    std::vector<Literal> out;
    for (size_t s = 0; s < spans.size(); ++s) {
        int const begin = spans[s].begin;
        QString text = spans[s].text;
        while (s + 1 < spans.size() &&
               code.mid(spans[s].end, spans[s + 1].begin - spans[s].end).trimmed().isEmpty())
            text += spans[++s].text;
        int from = begin;
        while (from > 0 && !QString(";{}").contains(code[from - 1]))
            --from;
        int to = code.indexOf(';', spans[s].end);
        if (to < 0)
            to = code.size();
        out.push_back({text, code.mid(from, to - from)});
    }
    return out;
}

}  // namespace

// The texts of the runtime that become the reasons the window shows (a load, a save, a start):
// each is part of a form that operator_reason knows, so that a reason added there without its
// Russian form fails here. Journal lines and standard error are for the developer; the journal
// folder's failure reaches the window as an error number only (below).
TEST(FailureText, EveryReasonTheRuntimeGivesTheWindowHasItsForm) {
    char const* const files[] = {"runtime/config_file.cpp", "runtime/opcua_server.cpp",
                                 "runtime/address_space.cpp", "runtime/channel.cpp"};
    // Texts of these files that never reach the window: the server's own names.
    std::set<QString> const not_shown = {"Ostrel OPC UA Server", "IC Merovan"};
    QStringList const forms = reason_forms();
    static QRegularExpression const prose("[A-Za-z]{2}");
    int checked = 0;
    for (char const* name : files) {
        QFile file(QString(OSTREL_SOURCE_DIR) + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        for (Literal const& literal : literals_of(QString::fromUtf8(file.readAll()))) {
            // One word is a name (an element, an attribute, a header), not a sentence.
            if (!literal.text.contains(' ') || !literal.text.contains(prose) ||
                not_shown.count(literal.text) != 0)
                continue;
            if (literal.statement.contains("trace_line(") ||
                literal.statement.contains("Log::write(") || literal.statement.contains("printf("))
                continue;
            ++checked;
            bool const known = std::any_of(forms.begin(), forms.end(), [&](QString const& form) {
                return form.contains(literal.text);
            });
            EXPECT_TRUE(known) << name << ": \"" << literal.text.toStdString()
                               << "\" is part of no reason form: give it one in failure_text.cpp "
                                  "and its Russian text in the catalogue";
        }
    }
    EXPECT_GT(checked, 40) << "the runtime's reasons were not found where they were";
}

// The system's messages that the runtime's reasons carry (file operations of load and save, the
// journal folder, serial ports), as this system words them, read in Russian.
TEST(FailureText, EverySystemMessageOfAReasonReadsInRussian) {
    int const codes[] = {// opening, writing, syncing, renaming a configuration file; reading one
                         EACCES, EDQUOT, EEXIST, EFBIG, EINTR, EINVAL, EISDIR, ELOOP, EMFILE,
                         ENAMETOOLONG, ENFILE, ENODEV, ENOENT, ENOMEM, ENOSPC, ENOTDIR, ENXIO,
                         EPERM, EROFS, ETXTBSY, EAGAIN, EIO, EBUSY, ENOTEMPTY, EMLINK, EBADF,
                         EOVERFLOW,
                         // a serial port that cannot be opened or set up
                         ENOTTY};
    for (int code : codes) {
        std::string const message = std::strerror(code);
        QString const save = operator_reason("/опыт/схема: cannot be written: " + message);
        EXPECT_EQ(english_words(save), "") << save.toStdString();
        EXPECT_EQ(english_words(system_reason(code)), "") << message;
    }
}

// A serial port that cannot be opened, as the serial link raises it, in the channel's reason.
TEST(FailureText, SerialPortFailuresReadInRussian) {
    struct Case {
        char const* name;
        char const* port;
    } const cases[] = {{"no such device", "/nonexistent/ttyQ"}, {"not a serial port", "/dev/null"}};
    for (auto const& c : cases) {
        std::string reason;
        try {
            ostrel::SerialLink link(c.port);
            link.open();
        } catch (std::exception const& e) {
            reason = std::string("channel \"Линия\": serial port ") + c.port + ": " + e.what();
        }
        ASSERT_FALSE(reason.empty()) << c.name;
        QString shown = operator_reason(reason);
        EXPECT_TRUE(shown.startsWith(QString("канал «Линия»: последовательный порт ") + c.port))
            << shown.toStdString();
        shown.remove(c.port);
        EXPECT_EQ(english_words(shown), "") << c.name << ": " << reason;
    }
}
