#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QResource>

#include "aboutdlg.h"

TEST(Resources, EveryPictureIsThereInItsSize) {
    struct Case {
        char const* name;
        int size;
    } const cases[] = {
        {"main32.png", 32},       {"new32.png", 32},       {"open32.png", 32},
        {"save32.png", 32},       {"channel32.png", 32},   {"device32.png", 32},
        {"chart32.png", 32},      {"edit32.png", 32},      {"delete32.png", 32},
        {"get32.png", 32},        {"set32.png", 32},       {"magic32.png", 32},
        {"monitor32.png", 32},    {"play32.png", 32},      {"stop32.png", 32},
        {"kcf300import.png", 32}, {"kcf5_import.png", 32}, {"add16.png", 16},
        {"delete16.png", 16},     {"monitor16.png", 16},   {"edit_tag.png", 16},
        {"update.png", 16},       {"tag.png", 16},
    };
    for (auto const& c : cases) {
        QImage const image(QString(":/Config/Images/") + c.name);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), QSize(c.size, c.size)) << c.name;
        EXPECT_TRUE(image.hasAlphaChannel()) << c.name;
    }
}

TEST(Resources, ProgramIconHoldsSeveralSizes) {
    QImageReader reader(":/Config/Images/main.ico");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_GE(reader.imageCount(), 4);
    QList<QSize> const sizes = QIcon(":/Config/Images/main.ico").availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

TEST(Resources, CataloguesTranslate) {
    struct Case {
        char const* context;
        char const* source;
        char const* russian;
    } const cases[] = {
        {"Config", "New project", "Новый проект"},
        {"Config", "%1[*] - OPC-server configuration", "%1[*] - Конфигурация OPC-сервера"},
        {"Config", "Save configuration ?", "Сохранить конфигурацию ?"},
        {"ConfigClass", "Start server", "Запустить сервер"},
        {"SingleApplication", "An error occurred", "Ошибка"},
        {"LeavesModel", "Read / Write", "Чтение / Запись"},
        {"SelectDeviceDlg", "OK", "ОК"},
        {"DeviceMonitorDlg", "### Filter tags ###", "### Фильтрация\n ##"},
        {"DeviceMonitorDlg", "Stop monitoring error", "Не удалось остановить наблюдение"},
        {"NodeMonitorModel", "Node Id", "Идентификатор узла"},
        {"SingleApplication", "Uknown exception.", "Неизвестная ошибка."},
        {"Config", "Configuration files (*.kcf5)", "Файлы конфигурации (*.kcf5)"},
        // The toolkit's own texts come from its Russian module catalogues.
        {"QPlatformTheme", "Cancel", "Отмена"},
        {"QFileDialog", "Open", "Открыть"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source).toStdString(), c.russian)
            << c.context << " " << c.source;
    // Texts without an entry stay as they are.
    EXPECT_EQ(QCoreApplication::translate("SingleApplication", "No such text"), "No such text");
}

TEST(Resources, ProgramCatalogueIsStoredUncompressed) {
    QResource const own(":/Config/Translations/Config_ru.qm");
    ASSERT_TRUE(own.isValid());
    EXPECT_EQ(own.compressionAlgorithm(), QResource::NoCompression);
    for (char const* name : {"qt_ru.qm", "qtbase_ru.qm", "qtscript_ru.qm", "qtmultimedia_ru.qm",
                             "qtxmlpatterns_ru.qm", "qtserialport_ru.qm"})
        EXPECT_TRUE(QResource(QString(":/Config/Translations/") + name).isValid()) << name;
}

TEST(Resources, AboutBoxShowsNameAndVersion) {
    AboutDlg dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "О программе");
    EXPECT_EQ(dlg.ui_.version->text().toStdString(), "Версия 1.0.3");
    EXPECT_EQ(dlg.ui_.head->text().toStdString(),
              "<html><head/><body><p>OPC UA сервер </p></body></html>");
    EXPECT_EQ(dlg.ui_.ok->text().toStdString(), "ОК");
    EXPECT_FALSE(dlg.ui_.icon->pixmap(Qt::ReturnByValue).isNull());
    dlg.show();
    dlg.ui_.ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}
