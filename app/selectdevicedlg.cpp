#include "selectdevicedlg.h"

#include <QMessageBox>
#include <QStandardItemModel>

#include "controllers/device_models.h"

SelectDeviceDlg::SelectDeviceDlg(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      model_(std::make_unique<QStandardItemModel>(0, 1)) {
    ui_.setupUi(this);
    for (ostrel::DeviceModel const& row : ostrel::DeviceModels()) {
        auto* item = new QStandardItem(QString::fromUtf8(row.display_name));
        item->setData(static_cast<int>(row.type), Qt::UserRole);
        model_->appendRow(item);
    }
    ui_.list_view->setModel(model_.get());
    ui_.list_view->setCurrentIndex(model_->index(0, 0));
    connect(ui_.list_view, &QListView::doubleClicked, this,
            &SelectDeviceDlg::list_view_double_clicked);
    connect(ui_.ok, &QPushButton::clicked, this, &SelectDeviceDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The view lets go of the model when the model is destroyed.
SelectDeviceDlg::~SelectDeviceDlg() = default;

ostrel::Device::Type SelectDeviceDlg::get_type() const {
    QModelIndex const current = ui_.list_view->currentIndex();
    return static_cast<ostrel::Device::Type>(current.isValid() ? current.data(Qt::UserRole).toInt()
                                                               : 0);
}

void SelectDeviceDlg::accept() {
    if (ui_.list_view->selectionModel()->hasSelection()) {
        QDialog::accept();
        return;
    }
    QMessageBox::information(this, windowTitle(), tr("Device is not selected"));
}

void SelectDeviceDlg::list_view_double_clicked(QModelIndex const&) {
    accept();
}
