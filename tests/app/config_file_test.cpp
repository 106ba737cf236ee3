#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "branchesproxymodel.h"
#include "config_fixture.h"
#include "modal_script.h"
#include "model/device.h"
#include "model/paths.h"

namespace {

// What a message box showed: "title|text".
QString shown(QMessageBox* box) {
    return box->windowTitle() + "|" + box->text();
}

void answer_file_dialog(ModalScript& script, QString const& file) {
    script.then<QFileDialog>([file](QFileDialog* d) {
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept();
    });
}

void click(ModalScript& script, QMessageBox::StandardButton button, QString* seen = nullptr) {
    script.then<QMessageBox>([button, seen](QMessageBox* box) {
        if (seen)
            *seen = shown(box);
        press(box, button);
    });
}

QByteArray contents(QString const& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(ConfigTest, OpenShowsTheFilesChannelsControllersAndFolders) {
    QString const file = write_sample("plant.xml", 4841);
    {
        ModalScript script;
        answer_file_dialog(script, file);
        window_->open_file();
    }
    EXPECT_EQ(shown_tree(*window_->branches_proxy()),
              QStringList({"Line", "Line/ZGK", "Line/ZGK/IN-01", "Line/ZGK/IN-02",
                           "Line/ZGK/COMMON", "Line-2", "Line-2/Quiet"}));
    EXPECT_EQ(window_->file_name(), file);
    EXPECT_EQ(window_->windowTitle(), file + "[*] - Конфигурация OPC-сервера");
    EXPECT_FALSE(window_->isWindowModified());
    EXPECT_EQ(window_->ui().tree_branches->currentIndex().data().toString(), "Line");
    EXPECT_TRUE(window_->address_edit()->text().endsWith(":4841"));
    EXPECT_EQ(window_->file_folder(), path("").chopped(1));
}

TEST_F(ConfigTest, SaveAsAppendsTheSuffixAndReopensTheSameTree) {
    struct Case {
        char const* typed;
        char const* written;
    } const cases[] = {
        {"conf", "conf.xml"}, {"conf.XML", "conf.XML.xml"}, {"conf.xml", "conf.xml"}};
    for (auto const& c : cases) {
        QFile::remove(path(c.written));
        window_->clear();
        build_in_window();
        window_->setWindowModified(true);
        QStringList const before = shown_tree(*window_->branches_proxy());
        {
            ModalScript script;
            answer_file_dialog(script, path(c.typed));
            window_->save_file(QString());
        }
        ASSERT_TRUE(QFileInfo::exists(path(c.written))) << c.written;
        EXPECT_EQ(window_->file_name(), path(c.written));
        EXPECT_FALSE(window_->isWindowModified());
        {
            ModalScript script;
            answer_file_dialog(script, path(c.written));
            window_->open_file();
        }
        EXPECT_EQ(shown_tree(*window_->branches_proxy()), before) << c.typed;
    }
}

TEST_F(ConfigTest, OverwriteQuestionCoversTheNameWithTheSuffix) {
    QString const existing = write_sample("conf.xml");
    QByteArray const old = contents(existing);
    window_->setWindowModified(true);
    for (auto [button, replaced] :
         {std::pair{QMessageBox::No, false}, std::pair{QMessageBox::Yes, true}}) {
        QString question;
        ModalScript script;
        answer_file_dialog(script, path("conf"));
        click(script, button, &question);
        window_->save_file(QString());
        EXPECT_TRUE(question.contains("conf.xml")) << question.toStdString();
        EXPECT_EQ(contents(existing) != old, replaced);
        EXPECT_EQ(window_->isWindowModified(), !replaced);
    }
}

TEST_F(ConfigTest, FailedSaveKeepsNameAndMark) {
    QString const kept = write_sample("kept.xml");
    {
        ModalScript script;
        answer_file_dialog(script, kept);
        window_->open_file();
    }
    window_->setWindowModified(true);
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    {
        ModalScript script;
        answer_file_dialog(script, path("blocker/sub/conf"));
        click(script, QMessageBox::Ok, &error);
        window_->save_file(QString());
    }
    EXPECT_TRUE(error.startsWith("Ошибка|")) << error.toStdString();
    EXPECT_EQ(window_->file_name(), kept);
    EXPECT_TRUE(window_->isWindowModified());
    EXPECT_FALSE(QFileInfo::exists(path("blocker/sub/conf.xml")));
}

// A save that fails says why, in the system's words; what was at the name stays as it was.
TEST_F(ConfigTest, FailedSaveSaysWhy) {
    build_in_window();
    window_->setWindowModified(true);
    QFile blocker(path("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir().mkpath(path("taken.xml/inside")));
    struct Case {
        char const* name;
        QString file;
        char const* cause;
    } const cases[] = {
        {"a file where a folder must be", path("blocker/sub/conf.xml"), "Это не каталог"},
        {"a folder of the file's name", path("taken.xml"), "Это каталог"},
    };
    for (auto const& c : cases) {
        QString error;
        ModalScript script;
        click(script, QMessageBox::Ok, &error);
        window_->save_file(c.file);
        EXPECT_TRUE(script.done()) << c.name;
        EXPECT_TRUE(error.startsWith("Ошибка|Не удалось сохранить конфигурацию в " + c.file))
            << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains("\nПричина: ")) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(c.cause)) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(window_->file_name().isEmpty()) << c.name;
    }
    EXPECT_TRUE(QFileInfo::exists(path("taken.xml/inside")));
    EXPECT_TRUE(window_->isWindowModified());
}

// Installing tells of its failure as saving does.
TEST_F(ConfigTest, FailedSetConfigurationSaysWhy) {
    build_in_window();
    QString const installed = Config::installed_config_path();
    ASSERT_TRUE(QDir().mkpath(installed + "/inside"));
    QString question, error;
    {
        ModalScript script;
        click(script, QMessageBox::Yes, &question);
        click(script, QMessageBox::Ok, &error);
        window_->set_config();
        EXPECT_TRUE(script.done());
    }
    QDir(installed).removeRecursively();
    EXPECT_TRUE(error.startsWith("Ошибка|Не удалось установить конфигурацию в " + installed))
        << error.toStdString();
    EXPECT_TRUE(error.contains("\nПричина: ")) << error.toStdString();
    EXPECT_TRUE(error.contains("Это каталог")) << error.toStdString();
}

TEST_F(ConfigTest, UnreadableFileLeavesTheConfigurationAsItWas) {
    QString const good = write_sample("good.xml");
    struct Case {
        char const* name;
        QByteArray content;
    } const cases[] = {{"text.xml", "not xml at all"}, {"other.xml", "<Other/>"}};
    for (auto const& c : cases) {
        window_->setWindowModified(false);
        {
            ModalScript script;
            answer_file_dialog(script, good);
            window_->open_file();
        }
        window_->setWindowModified(true);
        QFile f(path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        QStringList const before = shown_tree(*window_->branches_proxy());
        QString error;
        {
            ModalScript script;
            click(script, QMessageBox::No);  // do not save the modified configuration first
            answer_file_dialog(script, path(c.name));
            click(script, QMessageBox::Ok, &error);
            window_->open_file();
        }
        // The message with the file, then the reason: the line and what is wrong there; the
        // file is said once.
        QString const message =
            "Ошибка|Не удалось прочитать файл конфигурации " + path(c.name) + ".";
        EXPECT_TRUE(error.startsWith(message + "\nСтрока 1: ")) << error;
        EXPECT_EQ(error.count(path(c.name)), 1) << error;
        EXPECT_EQ(shown_tree(*window_->branches_proxy()), before) << c.name;
        EXPECT_EQ(window_->file_name(), good);
        EXPECT_TRUE(window_->isWindowModified());
    }
}

TEST_F(ConfigTest, SetThenGetRoundTrip) {
    build_in_window();
    window_->server()->port_ = 4842;
    window_->setWindowModified(true);
    QStringList const before = shown_tree(*window_->branches_proxy());
    QString question;
    QString installed;
    {
        ModalScript script;
        click(script, QMessageBox::Yes, &question);
        click(script, QMessageBox::Ok, &installed);
        window_->set_config();
    }
    EXPECT_EQ(question.toStdString(), "Установить конфигурацию|Установить конфигурацию ?");
    EXPECT_EQ(installed.toStdString(), "Установить конфигурацию|Конфигурация установлена");
    EXPECT_TRUE(QFileInfo::exists(Config::installed_config_path()));
    EXPECT_TRUE(window_->isWindowModified()) << "installing is not saving";

    {
        ModalScript script;
        click(script, QMessageBox::No);
        window_->new_file();
    }
    EXPECT_TRUE(shown_tree(*window_->branches_proxy()).isEmpty());
    window_->server()->port_ = 4840;
    window_->get_config();
    EXPECT_EQ(shown_tree(*window_->branches_proxy()), before);
    EXPECT_EQ(window_->file_name(), "");
    EXPECT_FALSE(window_->isWindowModified());
    EXPECT_TRUE(window_->address_edit()->text().endsWith(":4842"));
}

TEST_F(ConfigTest, GetWithoutAnInstalledConfigurationKeepsTheCurrentOne) {
    build_in_window();
    QStringList const before = shown_tree(*window_->branches_proxy());
    QString error;
    {
        ModalScript script;
        click(script, QMessageBox::Ok, &error);
        window_->get_config();
    }
    // The file once, then why it cannot be opened.
    EXPECT_EQ(error, "Ошибка|Не удалось прочитать файл конфигурации " +
                         Config::installed_config_path() +
                         ".\nНе удаётся открыть: Нет такого файла или каталога");
    EXPECT_EQ(shown_tree(*window_->branches_proxy()), before);
}

TEST_F(ConfigTest, SaveQuestionAnswers) {
    constexpr auto kEscape = QMessageBox::NoButton;
    struct Case {
        char const* name;
        bool named;  // the configuration has a file already
        QMessageBox::StandardButton answer;
        bool discarded;
        bool written;
    } const cases[] = {
        {"yes, named", true, QMessageBox::Yes, true, true},
        {"no", true, QMessageBox::No, true, false},
        {"cancel", true, QMessageBox::Cancel, false, false},
        {"escape", true, kEscape, false, false},
        {"yes, unnamed, save dialog cancelled", false, QMessageBox::Yes, false, false},
    };
    for (auto const& c : cases) {
        make_window();
        QString const file = write_sample("asked.xml");
        if (c.named) {
            ModalScript script;
            answer_file_dialog(script, file);
            window_->open_file();
        } else {
            build_in_window();
        }
        window_->server()->port_ = 4999;  // an unsaved change
        window_->setWindowModified(true);
        QByteArray const old = contents(file);
        QString question;
        {
            ModalScript script;
            script.then<QMessageBox>([&](QMessageBox* b) {
                question = shown(b);
                if (c.answer == kEscape)
                    QTest::keyClick(b, Qt::Key_Escape);
                else
                    press(b, c.answer);
            });
            if (!c.named)
                script.then<QFileDialog>([](QFileDialog* d) { d->reject(); });
            window_->new_file();
        }
        EXPECT_EQ(question.toStdString(), "Сохранить|Сохранить конфигурацию ?") << c.name;
        EXPECT_EQ(shown_tree(*window_->branches_proxy()).isEmpty(), c.discarded) << c.name;
        EXPECT_EQ(window_->isWindowModified(), !c.discarded) << c.name;
        EXPECT_EQ(contents(file) != old, c.written) << c.name;
    }
}

namespace {

// A plant of one controller with `tags` tags, each in a folder of its own.
QByteArray large_plant(int tags) {
    // Inputs 1 to 24 of the ZGK, points it has: nothing to warn of.
    QByteArray xml =
        "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"4843\" />\n"
        "\t<Channel Name=\"Big\" Type=\"1\">\n"
        "\t\t<Device Name=\"Plant\" Type=\"0\" EthernetName=\"127.0.0.1\">\n";
    for (int i = 0; i < tags; ++i)
        xml += "\t\t\t<Tag Name=\"T" + QByteArray::number(i) + "\" Folder=\"F" +
               QByteArray::number(i) + "\" Type=\"1\" Variable=\"1\" Number=\"" +
               QByteArray::number(i % 24 + 1) + "\" DataTypeId=\"10\" />\n";
    return xml + "\t\t</Device>\n\t</Channel>\n</Root>\n";
}

// A file whose text comes only when the test says so: a named pipe whose writer holds it back.
// A load of it takes as long as the test wants in any build, where a plain file of the same
// tags loads before the progress shows in an optimised one.
class HeldFile {
public:
    HeldFile(QString const& path, QByteArray text) : path_(QFile::encodeName(path).toStdString()) {
        ::signal(SIGPIPE, SIG_IGN);  // a reader gone early is an error of write(), not the end
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
        writer_ = std::thread([this, text = std::move(text)] {
            int const fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // until a reader opens
            std::unique_lock<std::mutex> lock(mutex_);
            // Bounded, so that a test that never releases it ends with a cut file, not a hang.
            released_.wait_for(lock, std::chrono::seconds(120),
                               [this] { return release_ != Release::Held; });
            bool const whole = release_ == Release::Text;
            lock.unlock();
            for (int done = 0; fd >= 0 && whole && done < text.size();) {
                ssize_t const n =
                    ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<int>(n);
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    HeldFile(HeldFile const&) = delete;
    HeldFile& operator=(HeldFile const&) = delete;
    // Ends the text where it is (a reader still reading sees a file cut short); a writer still
    // waiting for its reader gets one here.
    ~HeldFile() {
        release(Release::Cut);
        int const reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (reader >= 0)
            ::close(reader);
        ::unlink(path_.c_str());
    }

    // The whole text goes to the reader, then its end.
    void give() { release(Release::Text); }

private:
    enum class Release { Held, Text, Cut };
    void release(Release how) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (release_ == Release::Held)
                release_ = how;
        }
        released_.notify_all();
    }

    std::string const path_;
    std::mutex mutex_;
    std::condition_variable released_;
    Release release_ = Release::Held;
    std::thread writer_;
};

}  // namespace

// A file that takes a while is read while the window's events go on; the progress shows, and a
// cancel leaves the configuration as it was, with no box. The file's text is held back until the
// progress has shown.
TEST_F(ConfigTest, LargeFileOpensWhileTheWindowRunsAndCanBeCancelled) {
    QString const good = write_sample("good.xml");
    {
        ModalScript script;
        answer_file_dialog(script, good);
        window_->open_file();
    }
    QByteArray const plant = large_plant(100000);
    QStringList const before = shown_tree(*window_->branches_proxy());
    {
        HeldFile cancelled(path("cancelled.xml"), plant);
        ModalScript script;
        answer_file_dialog(script, path("cancelled.xml"));
        // Held until the load has given up: the reader then meets a file cut short, unseen.
        script.then<QProgressDialog>([](QProgressDialog* d) {
            QPushButton* cancel = d->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        });
        window_->open_file();
    }
    EXPECT_EQ(shown_tree(*window_->branches_proxy()), before);
    EXPECT_EQ(window_->file_name(), good);

    QString const big = path("big.xml");
    HeldFile held(big, plant);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    bool progress_shown = false;
    {
        ModalScript script;
        answer_file_dialog(script, big);
        script.then<QProgressDialog>([&](QProgressDialog*) {
            progress_shown = true;
            held.give();
        });
        window_->open_file();
    }
    timer.stop();
    EXPECT_TRUE(progress_shown);
    // The window's timers ran while the file was read: at least the quiet time's worth.
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(window_->file_name(), big);
    EXPECT_EQ(window_->server()->child(0)->child(0)->children_count(), 100000U);
}

namespace {

// A configuration file of one Ethernet channel: `devices` are its lines between the channel's
// opening (line 4) and closing elements.
QByteArray plant_file(QByteArray const& devices) {
    return "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"4840\" />\n"
           "\t<Channel Name=\"Line\" Type=\"1\">\n" +
           devices + "\t</Channel>\n</Root>\n";
}

QByteArray const kZgk = "\t\t<Device Name=\"ZGK\" Type=\"0\" EthernetName=\"127.0.0.1\">\n";
// A tag whose variable no input of the model has.
QByteArray no_point_tag(int n) {
    return "\t\t\t<Tag Name=\"X" + QByteArray::number(n) +
           "\" Folder=\"IN-01\" Type=\"1\" Variable=\"9\" Number=\"1\" />\n";
}

// The texts of a message box's label that it cannot show whole.
QString cut_text(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    if (!label)
        return "no label";
    if (label->heightForWidth(label->width()) > label->height() ||
        label->minimumSizeHint().width() > label->width())
        return label->text();
    if (box->width() > 1366 || box->height() > 768 - 2 * 40)
        return QString("the box itself, %1 x %2").arg(box->width()).arg(box->height());
    return {};
}

}  // namespace

// What the file holds and this build cannot take is told in one box before anything can be
// saved: a controller of an unknown model is left out (the configuration then differs from its
// file and is marked modified), a tag without a point stays and reads BadConfigurationError.
TEST_F(ConfigTest, OpenTellsWhatTheFileHoldsAndTheTreeDoesNot) {
    auto const skipped = [](int line) {
        return QString("Строка %1: контроллер «Ghost» пропущен: для типа 77 нет модели контроллера")
            .arg(line);
    };
    auto const kept = [](int line) {
        return QString(
                   "Строка %1: тег «IN-01.X0» контроллера «ZGK» не указывает ни на одну точку "
                   "своей модели (Type 1, Variable 9, Number 1): он будет читаться с кодом "
                   "BadConfigurationError")
            .arg(line);
    };
    QString const lost =
        "\n\nПропущенное не вошло в конфигурацию: при сохранении файл будет записан без него.";
    struct Case {
        char const* name;
        QByteArray devices;
        QStringList lines;  // the warnings the box shows, in its order; none: no box
        bool modified;
        QStringList tree;
    } const cases[] = {
        {"a controller of an unknown model",
         "\t\t<Device Name=\"Ghost\" Type=\"77\" />\n" + kZgk + "\t\t</Device>\n",
         {skipped(5)},
         true,
         {"Line", "Line/ZGK"}},
        {"a tag without a point",
         "\t\t<Device Name=\"Spare\" Type=\"0\" />\n" + kZgk + no_point_tag(0) + "\t\t</Device>\n",
         {kept(7)},
         false,
         {"Line", "Line/Spare", "Line/ZGK"}},
        {"both",
         "\t\t<Device Name=\"Ghost\" Type=\"77\" />\n" + kZgk + no_point_tag(0) + "\t\t</Device>\n",
         {skipped(5), kept(7)},
         true,
         {"Line", "Line/ZGK"}},
        // What a save would lose comes first, wherever the file holds it.
        {"both, the controller last",
         kZgk + no_point_tag(0) + "\t\t</Device>\n\t\t<Device Name=\"Ghost\" Type=\"77\" />\n",
         {skipped(8), kept(6)},
         true,
         {"Line", "Line/ZGK"}},
        {"nothing to tell", kZgk + "\t\t</Device>\n", {}, false, {"Line", "Line/ZGK"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        QString const file = path("unknowns.xml");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(plant_file(c.devices));
        }
        QByteArray const written = contents(file);
        window_->setWindowModified(false);
        QString seen, cut;
        bool modified_while_told = false;
        {
            ModalScript script;
            answer_file_dialog(script, file);
            if (!c.lines.isEmpty())
                script.then<QMessageBox>([&](QMessageBox* box) {
                    seen = shown(box);
                    cut = cut_text(box);
                    modified_while_told = window_->isWindowModified();
                    press(box, QMessageBox::Ok);
                });
            window_->open_file();
            EXPECT_TRUE(script.done());
        }
        EXPECT_EQ(shown_tree(*window_->branches_proxy()), c.tree);
        EXPECT_EQ(window_->isWindowModified(), c.modified);
        EXPECT_EQ(window_->file_name(), file);
        if (c.lines.isEmpty())
            continue;
        EXPECT_EQ(seen, "Предупреждение|Файл конфигурации " + file +
                            " прочитан с предупреждениями:\n\n" + c.lines.join("\n\n") +
                            (c.modified ? lost : QString()));
        EXPECT_EQ(cut, "");
        EXPECT_EQ(modified_while_told, c.modified) << "marked before the box is answered";
        if (!c.modified)
            continue;
        // Leaving the configuration asks first; No keeps the file as it was.
        {
            ModalScript script;
            click(script, QMessageBox::No);
            window_->new_file();
            EXPECT_TRUE(script.done());
        }
        EXPECT_EQ(contents(file), written);
    }
}

// A plant's file with thousands of such tags: the box shows the first ones and holds all of
// them in its details; getting the installed configuration tells them as opening does.
TEST_F(ConfigTest, ManyWarningsAreToldInOneBoxOnGetToo) {
    QByteArray tags;
    for (int n = 0; n < 30; ++n)
        tags += no_point_tag(n);
    QString const installed = Config::installed_config_path();
    ASSERT_TRUE(create_file_path(installed.toStdString()));
    {
        QFile f(installed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plant_file(kZgk + tags + "\t\t</Device>\n"));
    }
    QString text, details, cut;
    {
        ModalScript script;
        script.then<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            details = box->detailedText();
            cut = cut_text(box);
            press(box, QMessageBox::Ok);
        });
        EXPECT_TRUE(window_->get_config());
        EXPECT_TRUE(script.done());
    }
    // The heading, then the first three warnings and the count of the others, a blank line
    // before each.
    QStringList const parts = text.split("\n\n");
    ASSERT_EQ(parts.size(), 5) << text;
    EXPECT_EQ(parts[0], "Файл конфигурации " + installed + " прочитан с предупреждениями:");
    EXPECT_TRUE(parts[1].startsWith("Строка 6: тег «IN-01.X0»")) << parts[1];
    EXPECT_TRUE(parts[3].startsWith("Строка 8: тег «IN-01.X2»")) << parts[3];
    EXPECT_EQ(parts[4], "... и ещё 27 (см. подробности).");
    QStringList const all = details.split("\n\n");
    EXPECT_EQ(all.size(), 30);
    EXPECT_EQ(all.filter("\n").size(), 0) << "one paragraph a warning";
    EXPECT_TRUE(
        details.endsWith("Строка 35: тег «IN-01.X29» контроллера «ZGK» не указывает ни на "
                         "одну точку своей модели (Type 1, Variable 9, Number 1): он будет "
                         "читаться с кодом BadConfigurationError"))
        << details;
    EXPECT_EQ(cut, "");
    EXPECT_FALSE(window_->isWindowModified()) << "nothing was left out";
    auto const* zgk = dynamic_cast<ostrel::Device const*>(window_->server()->child(0)->child(0));
    ASSERT_NE(zgk, nullptr);
    EXPECT_EQ(zgk->tags_count(), 30U);
}

// Forty tags told before it in the file do not hide a controller that was left out: it comes
// first in the box, with what a save would do, and first in the details.
TEST_F(ConfigTest, WhatWasLeftOutIsToldFirstWhateverComesBeforeIt) {
    QByteArray tags;
    for (int n = 0; n < 40; ++n)
        tags += no_point_tag(n);
    QString const file = path("plant.xml");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            plant_file(kZgk + tags + "\t\t</Device>\n\t\t<Device Name=\"Ghost\" Type=\"77\" />\n"));
    }
    QString text, details, cut;
    {
        ModalScript script;
        answer_file_dialog(script, file);
        script.then<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            details = box->detailedText();
            cut = cut_text(box);
            press(box, QMessageBox::Ok);
        });
        window_->open_file();
        EXPECT_TRUE(script.done());
    }
    QString const ghost =
        "Строка 47: контроллер «Ghost» пропущен: для типа 77 нет модели контроллера";
    QStringList const parts = text.split("\n\n");
    ASSERT_EQ(parts.size(), 6) << text;
    EXPECT_EQ(parts[0], "Файл конфигурации " + file + " прочитан с предупреждениями:");
    EXPECT_EQ(parts[1], ghost);
    EXPECT_TRUE(parts[2].startsWith("Строка 6: тег «IN-01.X0»")) << parts[2];
    EXPECT_EQ(parts[4], "... и ещё 38 (см. подробности).");
    EXPECT_EQ(parts[5],
              "Пропущенное не вошло в конфигурацию: при сохранении файл будет записан без него.");
    EXPECT_EQ(text.count(file), 1) << "the file is said once";
    QStringList const all = details.split("\n\n");
    ASSERT_EQ(all.size(), 41);
    EXPECT_EQ(all[0], ghost);
    EXPECT_TRUE(all[40].startsWith("Строка 45: тег «IN-01.X39»")) << all[40];
    EXPECT_EQ(cut, "");
    EXPECT_TRUE(window_->isWindowModified());
}

// A new project's first save and the first open start in the user's home, not in the program's
// working directory; later ones in the folder last used, while it is there.
TEST_F(ConfigTest, FileDialogsStartInTheHomeOrTheLastFolderUsed) {
    auto started_in = [this](std::function<void()> const& command) {
        QString started;
        ModalScript script;
        script.then<QFileDialog>([&started](QFileDialog* d) {
            started = d->directory().absolutePath();
            d->reject();
        });
        command();
        EXPECT_TRUE(script.done());
        return started;
    };
    build_in_window();
    window_->setWindowModified(true);
    EXPECT_EQ(started_in([this] { window_->save_file(QString()); }), QDir::homePath());
    window_->setWindowModified(false);
    EXPECT_EQ(started_in([this] { window_->open_file(); }), QDir::homePath());
    window_->setWindowModified(true);
    ASSERT_TRUE(QDir().mkpath(path("plant")));
    {
        ModalScript script;
        answer_file_dialog(script, path("plant/conf.xml"));
        window_->save_file(QString());
    }
    ASSERT_EQ(window_->file_name(), path("plant/conf.xml"));
    window_->new_file();
    build_in_window();
    window_->setWindowModified(true);
    EXPECT_EQ(started_in([this] { window_->save_file(QString()); }), path("plant"));
    // The folder remembered from an earlier run is gone.
    make_window();
    ASSERT_EQ(window_->file_folder(), path("plant"));
    QDir(path("plant")).removeRecursively();
    build_in_window();
    window_->setWindowModified(true);
    EXPECT_EQ(started_in([this] { window_->save_file(QString()); }), QDir::homePath());
}

// The folder last used is kept as soon as it changes, on disk: a program that serves is seldom
// ended normally, and one that is killed still opens its dialogs there the next time.
TEST_F(ConfigTest, TheLastFolderIsKeptWhenItChanges) {
    QString const settings_file = QSettings().fileName();
    auto const kept = [&settings_file] {
        QFile f(settings_file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(QDir().mkpath(path("opened")));
    ASSERT_TRUE(QDir().mkpath(path("saved")));
    QString const opened = write_sample("opened/conf.xml");
    {
        ModalScript script;
        answer_file_dialog(script, opened);
        window_->open_file();
        EXPECT_TRUE(script.done());
    }
    EXPECT_TRUE(kept().contains("FileFolder=" + path("opened") + "\n")) << kept();
    window_->setWindowModified(true);
    {
        ModalScript script;
        answer_file_dialog(script, path("saved/conf.xml"));
        window_->save_file(QString());
        EXPECT_TRUE(script.done());
    }
    EXPECT_TRUE(kept().contains("FileFolder=" + path("saved") + "\n")) << kept();
}
