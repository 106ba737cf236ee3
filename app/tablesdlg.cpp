#include "tablesdlg.h"

#include <QHeaderView>
#include <QSettings>

#include "spinboxdelegate.h"

namespace {

char const* const kGroup = "TablesDlg";

}  // namespace

TablesDlg::TablesDlg(QWidget* parent, std::map<unsigned, unsigned> const& tables)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    ui_.setupUi(this);
    QSettings settings;
    settings.beginGroup(kGroup);
    restoreGeometry(settings.value("Geometry").toByteArray());
    QHeaderView* header = ui_.table->horizontalHeader();
    header->restoreGeometry(settings.value("TableHeaderGeometry").toByteArray());
    header->restoreState(settings.value("TableHeaderState").toByteArray());
    settings.endGroup();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui_.table->setItemDelegate(new SpinBoxDelegate(ui_.table));
    for (auto const& [number, size] : tables) {
        int const row = ui_.table->rowCount();
        ui_.table->insertRow(row);
        ui_.table->setItem(row, 0, new QTableWidgetItem(QString::number(number)));
        ui_.table->setItem(row, 1, new QTableWidgetItem(QString::number(size)));
    }
    connect(ui_.add, &QToolButton::clicked, this, &TablesDlg::on_add);
    connect(ui_.del, &QToolButton::clicked, this, &TablesDlg::on_delete);
    connect(ui_.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TablesDlg::~TablesDlg() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue("Geometry", saveGeometry());
    settings.setValue("TableHeaderGeometry", ui_.table->horizontalHeader()->saveGeometry());
    settings.setValue("TableHeaderState", ui_.table->horizontalHeader()->saveState());
    settings.endGroup();
}

std::map<unsigned, unsigned> TablesDlg::GetTables() const {
    std::map<unsigned, unsigned> tables;
    for (int row = 0; row < ui_.table->rowCount(); ++row) {
        QTableWidgetItem const* number = ui_.table->item(row, 0);
        QTableWidgetItem const* size = ui_.table->item(row, 1);
        if (!number || !size)
            continue;
        unsigned const n = number->text().toUInt();
        // Table 0 does not exist: on the wire it would become table 255.
        if (n == 0)
            continue;
        tables[n] = size->text().toUInt();
    }
    return tables;
}

void TablesDlg::on_add() {
    ui_.table->insertRow(ui_.table->rowCount());
}

void TablesDlg::on_delete() {
    int const row = ui_.table->currentRow();
    if (row >= 0)
        ui_.table->removeRow(row);
}
