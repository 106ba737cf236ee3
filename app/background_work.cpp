#include "background_work.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

bool run_in_background(QWidget* parent, QString const& title,
                       std::function<bool(ProgressIndicator&)> const& work) {
    SharedProgress progress;
    std::atomic<bool> done{false};
    bool result = false;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            result = work(progress);
        } catch (...) {
            result = false;
        }
        done = true;
        // Ends whichever wait below runs; one that has not begun sees `done` first.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });

    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    quiet.start(kQuietMs);
    // Painting goes on; clicks and keys wait until the work is done or the dialog shows.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        QProgressDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumWidth(400);
        dialog.setMinimumDuration(0);
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setRange(progress.minimum(), progress.maximum());
        QObject::connect(&dialog, &QProgressDialog::canceled, [&progress] { progress.cancel(); });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Also a cancel from code, which emits nothing.
            if (dialog.wasCanceled())
                progress.cancel();
            if (dialog.minimum() != progress.minimum() || dialog.maximum() != progress.maximum())
                dialog.setRange(progress.minimum(), progress.maximum());
            dialog.setValue(progress.value());
        });
        tick.start(50);
        dialog.show();
        while (!done)
            loop.exec();
    }
    worker.join();
    return result;
}
