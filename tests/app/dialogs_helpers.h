#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <utility>

#include "modal_script.h"
#include "serial_ports.h"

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

// The serial ports this machine is said to have, for the life of the object, so that what the
// dialogs preselect does not hang on the ports of the machine the tests run on.
class PresentPorts {
public:
    explicit PresentPorts(QStringList ports) : real_(serial_port_exists) {
        present() = std::move(ports);
        serial_port_exists = [](QString const& path) { return present().contains(path); };
    }
    ~PresentPorts() { serial_port_exists = real_; }
    PresentPorts(PresentPorts const&) = delete;
    PresentPorts& operator=(PresentPorts const&) = delete;

private:
    static QStringList& present() {
        static QStringList ports;
        return ports;
    }
    bool (*const real_)(QString const&);
};
