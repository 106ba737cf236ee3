#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

#include "modal_script.h"

// Clicks `button` of a dialog as the operator would. When `box_expected`, the message box that
// the click opens is answered with OK and its "title|text" returned; otherwise no box may appear.
inline QString press(QAbstractButton* button, bool box_expected) {
    QString seen;
    ModalScript script;
    if (box_expected)
        script.then<QMessageBox>([&seen](QMessageBox* box) {
            seen = box->windowTitle() + "|" + box->text();
            box->button(QMessageBox::Ok)->click();
        });
    button->click();
    return seen;
}
