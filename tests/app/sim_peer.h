#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app_test_env.h"
#include "controller_port.h"
#include "event_loop_wait.h"

// A child process started by the test and always ended by it.
struct Peer {
    Peer(QString const& program, QStringList const& args,
         QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel) {
        process.setProcessChannelMode(mode);
        process.start(program, args);
    }
    ~Peer() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits for an output line that matches; its last capture, or empty.
    QString line(QRegularExpression const& re, int timeout_ms = 10000) {
        QString found;
        wait_until(
            [&] {
                while (process.canReadLine())
                    lines << QString::fromUtf8(process.readLine()).trimmed();
                for (QString const& l : lines)
                    if (auto m = re.match(l); m.hasMatch()) {
                        found = m.captured(m.lastCapturedIndex());
                        return true;
                    }
                return process.state() == QProcess::NotRunning;
            },
            timeout_ms);
        return found;
    }
    QProcess process;
    QStringList lines;
};
