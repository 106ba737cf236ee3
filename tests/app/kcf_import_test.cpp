// The tag import from a controller's own configuration file: the file chooser, the identifiers
// question, and the errors shown for files that cannot be used.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <functional>
#include <set>
#include <vector>

#include "../controllers/kcf300_fixture.h"
#include "config_fixture.h"
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel7_3.h"
#include "edit_helpers.h"
#include "server_root.h"

namespace {

// One channel with a 300-family controller and a 7.3 controller, both with their tags built.
class KcfImportTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        auto* channel = new ostrel::Channel(ostrel::Channel::Ethernet, "");
        channel->set_name("Line");
        window_->server()->add_child(channel);
        for (ostrel::Device* device :
             std::vector<ostrel::Device*>{new ostrel::Ostrel300(), new ostrel::Ostrel7_3()}) {
            channel->add_child(device);
            device->CreateTags();
        }
        window_->branches_proxy()->invalidate();
    }
    ostrel::Device* device(int i) {
        return dynamic_cast<ostrel::Device*>(window_->server()->child(0)->child(i));
    }
    QString write(QString const& name, QByteArray const& text) {
        QString const file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        return file;
    }
    // Runs the command on controller `i`, choosing `file` (none: Cancel) in the file chooser;
    // `then` answers what follows; the file can vanish once chosen. Returns the filter the chooser
    // offered.
    QString import(int i, QString const& file, std::function<void(ModalScript&)> then = {},
                   bool remove_after_choosing = false) {
        select_node(*window_, device(i));
        QString filter;
        ModalScript script;
        script.then<QFileDialog>([&](QFileDialog* d) {
            filter = d->selectedNameFilter();
            if (file.isEmpty()) {
                d->reject();
                return;
            }
            d->selectFile(file);
            static_cast<QDialog*>(d)->accept();
            if (remove_after_choosing)
                QFile::remove(file);
        });
        if (then)
            then(script);
        window_->kcf_import();
        EXPECT_TRUE(script.done());
        return filter;
    }
    size_t tag_count(int i) { return device(i)->tags_count(); }
};

}  // namespace

TEST_F(KcfImportTest, CancellingTheChooserAsksNothingMore) {
    EXPECT_EQ(import(0, QString()), "Файлы конфигурации (*.kcf300)");
    EXPECT_EQ(import(1, QString()), "Файлы конфигурации (*.kcf5)");
    EXPECT_FALSE(window_->isWindowModified());
}

TEST_F(KcfImportTest, UnusableFilesShowTheirErrorAndChangeNothing) {
    struct Case {
        char const* name;
        int device;
        QByteArray text;
        bool remove_after_choosing;
        char const* error;
    } const cases[] = {
        {"not XML", 1, "<kconf device=\"ostrel73\">\n<module>\n</kconf", false,
         "не является корректным XML-документом (строка 3)"},
        {"vanished", 1, "<kconf/>", true, "Не удалось открыть файл"},
        {"another model's file", 0, "<kconf device=\"ostrel73\"/>", false,
         "не содержит конфигурацию контроллера"},
        {"another device", 1, "<kconf device=\"ostrel99\"/>", false,
         "не содержит конфигурацию контроллера"},
    };
    for (auto const& c : cases) {
        size_t const before = tag_count(c.device);
        QString const file = write(QString("bad-%1.kcf").arg(&c - cases), c.text);
        QString seen;
        import(c.device, file, [&](ModalScript& script) {
            if (c.device == 0)
                script.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::No);
    });
    script.then<QMessageBox>([&](QMessageBox* b) {
        seen = b->windowTitle() + "|" + b->text();
        press(b, QMessageBox::Ok);
    });
}, c.remove_after_choosing);
EXPECT_TRUE(seen.startsWith("Ошибка|")) << c.name << ": " << seen;
EXPECT_TRUE(seen.contains(QString::fromUtf8(c.error))) << c.name << ": " << seen;
EXPECT_EQ(tag_count(c.device), before) << c.name;
EXPECT_FALSE(window_->isWindowModified()) << c.name;
EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.name << ": the cursor is restored";
}
}

TEST_F(KcfImportTest, TheIdentifiersQuestionIsAskedFor300ControllersOnly) {
    QString const file = write("other.kcf300", "<kconf device=\"ostrel73\"/>");
    QString question;
    import(0, file, [&](ModalScript& script) {
        script.then<QMessageBox>([&](QMessageBox* b) {
            question = b->windowTitle() + "|" + b->text();
    b->reject();  // Escape counts as No: the import still runs
});
script.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Ok); });
});
EXPECT_EQ(question, window_->ui().ac_kcf_import->text() +
                        "|Сменить стандартные наименования тегов на идентификаторы?");
}

TEST_F(KcfImportTest, AnAcceptedFileRebuildsTheTagSetAndMarksTheWindowModified) {
    // An analog input module whose third channel is on.
    QString const file = write("plant.kcf5",
                               "<?xml version=\"1.0\"?>\n<kconf device=\"ostrel73\"><inputs>"
                               "<module type=\"2\"><input enabled=\"0\"/><input enabled=\"0\"/>"
                               "<input enabled=\"1\"/></module></inputs></kconf>\n");
    auto published = [this] {
        size_t n = 0;
        for (size_t i = 0; i < device(1)->tags_count(); ++i)
            n += device(1)->tag(i)->status_ == ostrel::Tag::Active;
        return n;
    };
    size_t const before = published();
    import(1, file);
    EXPECT_TRUE(window_->isWindowModified());
    EXPECT_NE(published(), before);
    EXPECT_GT(published(), 0u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(KcfImportTest, A300FileSwitchesOnItsPointsUnderTheirIdentifiers) {
    Kcf300 plant;
    plant.on(0, 1, 2).on(3, 1, 1).name("DI1.2", "Pump2").name("AO1.1", "Pump2");
    QString const file = write("plant.kcf300", QByteArray::fromStdString(plant.text()));
    import(0, file, [](ModalScript& script) {
        script.then<QMessageBox>([](QMessageBox* b) { press(b, QMessageBox::Yes);
});
});
EXPECT_TRUE(window_->isWindowModified());
std::set<std::string> active;
for (size_t i = 0; i < device(0)->tags_count(); ++i)
    if (device(0)->tag(i)->status_ == ostrel::Tag::Active)
        active.insert(device(0)->tag(i)->folder_ + "." + device(0)->tag(i)->name());
// The second point named alike gets a folder of its own.
EXPECT_EQ(active,
          (std::set<std::string>{"Pump2.STATUS", "Pump2.CV", "Pump2_2.STATUS", "Pump2_2.CV"}));
}
