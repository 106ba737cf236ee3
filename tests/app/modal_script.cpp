#include "modal_script.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include "app_test_env.h"

ModalScript::ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() {
    timer_.stop();
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " expected dialog(s) never appeared";
}

void ModalScript::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == last_ || !modal->isVisible()) {
        unexpected_ = nullptr;
        return;
    }
    if (!steps_.empty() && steps_.front()(modal)) {
        last_ = modal;
        steps_.pop_front();
        unexpected_ = nullptr;
        return;
    }
    // A dialog that no step expects would block the test for good: close it and say so.
    if (modal != unexpected_) {
        unexpected_ = modal;
        unexpected_since_.start();
    } else if (unexpected_since_.elapsed() > 3000) {
        ADD_FAILURE() << "unexpected dialog: " << modal->metaObject()->className() << " "
                      << modal->windowTitle().toStdString();
        last_ = modal;
        unexpected_ = nullptr;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

void press(QMessageBox* box, QMessageBox::StandardButton button) {
    if (QAbstractButton* b = box->button(button)) {
        b->click();
        return;
    }
    ADD_FAILURE() << "no such button in the box \"" << box->windowTitle().toStdString()
                  << "\": " << box->text().toStdString();
    box->reject();
}
