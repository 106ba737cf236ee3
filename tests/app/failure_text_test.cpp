// The runtime's failure reasons as the operator reads them: the known forms and the system's
// messages in Russian, whatever else as it came.

#include "failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(FailureText, KnownFormsAndSystemMessagesReadInRussian) {
    struct Case {
        char const* name;
        char const* reason;
        char const* shown;
    } const cases[] = {
        {"serial port of a channel",
         "channel \"Channel_1\": serial port /dev/ttyS5: open: No such file or directory",
         "канал «Channel_1»: последовательный порт /dev/ttyS5: open: Нет такого файла или "
         "каталога"},
        {"serial port of a reserve route",
         "channel \"S\", controller \"O300_1\", reserve route 2: serial port /dev/ttyS1: open: "
         "Permission denied",
         "канал «S», контроллер «O300_1», резервный канал 2: последовательный порт /dev/ttyS1: "
         "open: Отказано в доступе"},
        {"a reason within a reason", "Node ns=1;s=Line.ZGK was refused: unknown exception",
         "Узел ns=1;s=Line.ZGK не принят: неизвестная ошибка"},
        {"server thread", "The OPC UA server failed to run: BadCommunicationError",
         "OPC UA сервер завершился с ошибкой: BadCommunicationError"},
        {"a save", "/plant/conf.xml: cannot be written: No space left on device",
         "/plant/conf.xml: запись невозможна: На устройстве не осталось свободного места"},
        {"a save beyond the file size limit", "/plant/conf.xml: cannot be written: File too large",
         "/plant/conf.xml: запись невозможна: Файл слишком велик"},
        {"a file that is no document", "/plant/conf.xml:3: Error parsing start element tag",
         "/plant/conf.xml:3: Ошибка в открывающем теге элемента"},
        {"an argument that looks like one", "/plant/%2.xml: cannot be read",
         "/plant/%2.xml: не удаётся прочитать"},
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
