#pragma once

#include <QApplication>

// The wait cursor over a piece of work on the GUI thread.
class BusySection {
public:
    BusySection() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents();
    }
    ~BusySection() { QApplication::restoreOverrideCursor(); }
    BusySection(BusySection const&) = delete;
    BusySection& operator=(BusySection const&) = delete;
};
