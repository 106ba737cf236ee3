#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <ostream>

// Answers the modal dialogs that the code under test opens, in order: each step waits for the
// next modal widget of its type and acts on it from inside the dialog's own event loop, the way
// an operator would. The destructor reports steps that never met their dialog.
class ModalScript {
public:
    ModalScript();
    ~ModalScript();
    ModalScript(ModalScript const&) = delete;
    ModalScript& operator=(ModalScript const&) = delete;

    template <typename W>
    ModalScript& then(std::function<void(W*)> act) {
        steps_.push_back([act](QWidget* w) {
            auto* typed = qobject_cast<W*>(w);
            if (!typed)
                return false;
            act(typed);
            return true;
        });
        return *this;
    }

    bool done() const { return steps_.empty(); }
    /// Looks for the next dialog now, as the script's own timer does every 5 ms: for a test that
    /// acts on a dialog from a faster timer of its own, so that the script meets it first.
    void poll();

private:
    std::deque<std::function<bool(QWidget*)>> steps_;
    QPointer<QWidget> last_;
    QPointer<QWidget> unexpected_;
    QElapsedTimer unexpected_since_;
    QTimer timer_;
};

// Presses a button of a message box; a box without it fails the test and is closed.
void press(QMessageBox* box, QMessageBox::StandardButton button);

// Lets the test assertions print the toolkit's strings.
inline std::ostream& operator<<(std::ostream& out, QString const& text) {
    return out << text.toStdString();
}
