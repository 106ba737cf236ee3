// The name fields of the editing dialogs take no more characters than a node name may have, as
// the configuration file's loader allows.

#include <gtest/gtest.h>

#include <QLineEdit>

#include "channeldlg.h"
#include "devicedlg.h"
#include "model/unode.h"
#include "model/zgk.h"
#include "ostrel300dlg.h"
#include "server_root.h"
#include "tagdlg.h"

namespace {

TEST(DialogNames, NameFieldsStopAtTheLongestName) {
    ostrel::Channel channel;
    ostrel::ZGK device;
    ChannelDlg channel_dlg(nullptr, &channel);
    DeviceDlg device_dlg(nullptr, &device);
    Ostrel300Dlg ostrel300_dlg(nullptr, nullptr);
    TagDlg tag_dlg(nullptr, nullptr);
    struct Case {
        char const* dialog;
        QLineEdit* name;
    } const cases[] = {{"channel", channel_dlg.findChild<QLineEdit*>("name")},
                       {"controller", device_dlg.findChild<QLineEdit*>("name")},
                       {"300 family", ostrel300_dlg.findChild<QLineEdit*>("name")},
                       {"folder or tag", tag_dlg.findChild<QLineEdit*>("name")}};
    for (Case const& c : cases) {
        ASSERT_NE(c.name, nullptr) << c.dialog;
        c.name->setText(QString(300, QChar(0x0436)));
        EXPECT_EQ(static_cast<size_t>(c.name->text().size()), ostrel::UNode::kMaxNameLength)
            << c.dialog;
    }
}

}  // namespace
