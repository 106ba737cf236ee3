// Every text of every dialog of the window shows whole at the default font; the new dialogs are
// saved as pictures into the build folder for a look.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>

#include "aboutdlg.h"
#include "autoconfigdlg.h"
#include "channeldlg.h"
#include "controllers/ostrel300/ostrel300.h"
#include "devicedlg.h"
#include "model/zgk.h"
#include "ostrel300dlg.h"
#include "progressdlg.h"
#include "selectdevicedlg.h"
#include "server_root.h"
#include "settingsdlg.h"
#include "tagdlg.h"
#include "tagsdlg.h"

namespace {

// The width the style draws a group box's title in.
int title_room(QGroupBox const& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.lineWidth = 1;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box.isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return box.style()
        ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box)
        .width();
}

// The texts of `dialog` that are cut: a label or button narrower or lower than its text needs.
QStringList cut_texts(QWidget& dialog) {
    QStringList cut;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&dialog) || label->text().isEmpty() ||
            !label->pixmap(Qt::ReturnByValue).isNull())
            continue;
        QSize const need = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                     label->heightForWidth(label->width()))
                                             : label->minimumSizeHint();
        if (need.width() > label->width() || need.height() > label->height())
            cut << label->text();
    }
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&dialog) || button->text().isEmpty())
            continue;
        if (button->minimumSizeHint().width() > button->width())
            cut << button->text();
    }
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (!box->isVisibleTo(&dialog))
            continue;
        if (box->minimumSizeHint().width() > box->width() ||
            title_room(*box) < box->fontMetrics().size(Qt::TextShowMnemonic, box->title()).width())
            cut << box->title();
    }
    // An IP address field shows a whole address: the mask's text fits its contents.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (!edit->isVisibleTo(&dialog) || edit->inputMask() != "000.000.000.000")
            continue;
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->hasFrame() ? 1 : 0;
        QRect const contents =
            edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        int const room = contents.width() - edit->textMargins().left() -
                         edit->textMargins().right() - 4;  // the line edit's own margin
        if (edit->fontMetrics().horizontalAdvance("000.000.000.000") > room)
            cut << edit->objectName() + " (000.000.000.000)";
    }
    return cut;
}

// Shows `dialog` on every page of its tab widgets, so that every text has been laid out once.
QStringList cut_on_every_page(QWidget& dialog) {
    dialog.show();
    QCoreApplication::processEvents();
    QStringList cut = cut_texts(dialog);
    for (QTabWidget* tabs : dialog.findChildren<QTabWidget*>())
        for (int page = 1; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            QCoreApplication::processEvents();
            cut += cut_texts(dialog);
        }
    cut.removeDuplicates();
    // A screen of 1366 x 768 holds the dialog whole, with a title bar and a panel of 40 pixels.
    if (dialog.width() > 1366 || dialog.height() > 768 - 2 * 40)
        cut << QString("the dialog itself, %1 x %2").arg(dialog.width()).arg(dialog.height());
    return cut;
}

}  // namespace

TEST(DialogLayout, EveryTextShowsWhole) {
    ostrel::OpcUAServer root;
    auto* channel = new ostrel::Channel(ostrel::Channel::Serial, "/dev/ttyS0");
    channel->set_name("Channel_1");
    root.add_child(channel);
    auto* zgk = new ostrel::ZGK();
    channel->add_child(zgk);
    zgk->CreateTags();
    auto* o300 = new ostrel::Ostrel300();
    channel->add_child(o300);
    auto settings = o300->route_settings();
    settings.is_reserve = true;
    settings.reserve_count = 3;
    o300->set_route_settings(settings);
    auto* fresh = new ostrel::Channel();
    fresh->set_parent(&root);
    std::unique_ptr<ostrel::Channel> owned(fresh);

    struct Case {
        char const* name;
        std::function<std::unique_ptr<QWidget>()> make;
    } const cases[] = {
        {"channel", [&] { return std::make_unique<ChannelDlg>(nullptr, fresh); }},
        {"controller", [&] { return std::make_unique<DeviceDlg>(nullptr, zgk); }},
        {"controller type", [] { return std::make_unique<SelectDeviceDlg>(nullptr); }},
        {"300-family controller", [&] { return std::make_unique<Ostrel300Dlg>(nullptr, o300); }},
        {"tags", [&] { return std::make_unique<TagsDlg>(nullptr, zgk); }},
        {"tag folder", [&] { return std::make_unique<TagDlg>(nullptr, zgk->child(0)); }},
        {"about", [] { return std::make_unique<AboutDlg>(nullptr); }},
        {"search",
         [] {
             auto dlg = std::make_unique<AutoConfigDlg>(nullptr);
             dlg->on_add();  // an address row
             return dlg;
         }},
        {"search progress",
         [] { return std::make_unique<ProgressDlg>(nullptr, "Поиск контроллеров", 0, 62); }},
        {"settings",
         [] { return std::make_unique<SettingsDlg>(nullptr, SettingsDlg::SettingsInit{}); }},
    };
    for (auto const& c : cases) {
        std::unique_ptr<QWidget> dialog = c.make();
        QStringList const cut = cut_on_every_page(*dialog);
        EXPECT_TRUE(cut.isEmpty()) << c.name << ": " << cut.join(" | ").toStdString();
    }
}

TEST(DialogLayout, PicturesOfTheNewDialogs) {
    struct Case {
        char const* file;
        std::function<std::unique_ptr<QWidget>()> make;
    } const cases[] = {
        {"auto_config_dialog.png",
         [] {
             auto dlg = std::make_unique<AutoConfigDlg>(nullptr);
             dlg->ui_.serial_names->item(1)->setCheckState(Qt::Checked);
             // Two addresses typed, and a row not typed yet.
             for (char const* typed : {"192168001010", "010000000005", ""}) {
                 dlg->on_add();
                 QListWidget* rows = dlg->ui_.ip_addresses;
                 if (auto* editor =
                         qobject_cast<QLineEdit*>(rows->itemWidget(rows->item(rows->count() - 1))))
                     QTest::keyClicks(editor, typed);
             }
             return dlg;
         }},
        {"search_progress_dialog.png",
         [] {
             auto dlg = std::make_unique<ProgressDlg>(nullptr, "Поиск контроллеров", 0, 62);
             dlg->setLabelText("/dev/ttyS1 Адрес 7");
             dlg->setValue(38);
             return dlg;
         }},
        {"ostrel300_dialog.png",
         [] {
             // The dialog keeps a pointer to its controller: the picture's one lives with it.
             static ostrel::Ostrel300 o300;
             auto settings = o300.route_settings();
             settings.is_reserve = true;
             settings.reserve_count = 2;
             settings.reserves[1] = {1, "10.0.0.7", 1};
             o300.set_route_settings(settings);
             return std::make_unique<Ostrel300Dlg>(nullptr, &o300);
         }},
        {"settings_dialog.png",
         [] {
             return std::make_unique<SettingsDlg>(nullptr, SettingsDlg::SettingsInit{true, 4840});
         }},
    };
    for (auto const& c : cases) {
        std::unique_ptr<QWidget> dialog = c.make();
        dialog->show();
        QCoreApplication::processEvents();
        QString const out = QString(OSTREL_TEST_OUTPUT_DIR) + "/" + c.file;
        EXPECT_TRUE(dialog->grab().save(out, "PNG")) << out.toStdString();
    }
}
