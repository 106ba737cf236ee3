#include "autoconfigdlg.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLineEdit>
#include <QSettings>

#include "devicedlg.h"
#include "runtime/serial_link.h"

namespace {

constexpr char kGroup[] = "AutoConfigDlg";

QLineEdit* row_editor(QListWidget* list, int row) {
    return qobject_cast<QLineEdit*>(list->itemWidget(list->item(row)));
}

}  // namespace

AutoConfigDlg::AutoConfigDlg(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    ui_.setupUi(this);
    QSettings settings;
    settings.beginGroup(kGroup);
    restoreGeometry(settings.value("Geometry").toByteArray());
    settings.endGroup();

    // Centred on the desktop whatever position was restored; the restored size stays.
    QRect const desktop = QApplication::desktop()->geometry();
    QRect const own = geometry();
    move((desktop.right() - desktop.left()) / 2 - (own.right() - own.left()) / 2,
         (desktop.bottom() - desktop.top()) / 2 - (own.bottom() - own.top()) / 2);

    for (std::string const& name : ostrel::SerialLink::names()) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ui_.serial_names);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }

    connect(ui_.add, &QToolButton::clicked, this, &AutoConfigDlg::on_add);
    connect(ui_.del, &QToolButton::clicked, this, &AutoConfigDlg::on_delete);
    connect(ui_.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

AutoConfigDlg::~AutoConfigDlg() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue("Geometry", saveGeometry());
    settings.endGroup();
}

std::list<std::string> AutoConfigDlg::get_serial_names() const {
    std::list<std::string> names;
    for (int row = 0; row < ui_.serial_names->count(); ++row) {
        QListWidgetItem const* item = ui_.serial_names->item(row);
        if (item->checkState() == Qt::Checked)
            names.push_back(item->text().toStdString());
    }
    return names;
}

std::list<std::string> AutoConfigDlg::get_ip_addresses() const {
    std::list<std::string> addresses;
    for (int row = 0; row < ui_.ip_addresses->count(); ++row) {
        QLineEdit const* editor = row_editor(ui_.ip_addresses, row);
        addresses.push_back(ostrel::cut_ip_nulls(editor ? editor->text().toStdString() : "..."));
    }
    return addresses;
}

void AutoConfigDlg::on_add() {
    // In the dialog's own font, as legible as the ports beside it, in a row as high as it needs.
    auto* editor = new QLineEdit;
    editor->setFrame(false);
    editor->setInputMask("000.000.000.000");
    editor->setText(QString());
    editor->setCursorPosition(0);  // typing starts at the first octet
    auto* item = new QListWidgetItem(ui_.ip_addresses);
    item->setSizeHint(QSize(item->sizeHint().width(), editor->sizeHint().height()));
    ui_.ip_addresses->setItemWidget(item, editor);
    ui_.ip_addresses->setCurrentItem(item);
}

void AutoConfigDlg::on_delete() {
    for (int row = 0; row < ui_.ip_addresses->count(); ++row) {
        QLineEdit* editor = row_editor(ui_.ip_addresses, row);
        if (editor && editor->hasFocus()) {
            delete ui_.ip_addresses->takeItem(row);  // the editor goes with its row
            return;
        }
    }
}
