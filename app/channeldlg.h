#pragma once

#include <QDialog>

#include "server_root.h"
#include "ui_channeldlg.h"

// The properties of one channel: its name, serial line or Ethernet, poll period and clock
// synchronisation period. The channel's parent must be the server root (a new channel is not yet
// its child), since the free serial ports and the name check look at its siblings. OK validates
// and writes the channel; Cancel writes nothing.
class ChannelDlg : public QDialog {
    Q_OBJECT

public:
    ChannelDlg(QWidget* parent, ostrel::Channel* channel);

    void accept() override;
    // Enables the serial port list exactly while the serial line is chosen.
    void on_toggled(bool);

    Ui_ChannelDlg ui_;

private:
    void refuse(QString const& text);

    ostrel::Channel* const channel_;
};
