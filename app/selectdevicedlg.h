#pragma once

#include <QDialog>
#include <QModelIndex>
#include <memory>

#include "model/device.h"
#include "ui_selectdevicedlg.h"

class QStandardItemModel;

// Picks the model of a new controller from the display names of every model code, in the order
// of DeviceModels(); the first row starts chosen.
class SelectDeviceDlg : public QDialog {
    Q_OBJECT

public:
    explicit SelectDeviceDlg(QWidget* parent);
    ~SelectDeviceDlg() override;

    // The model code of the current row; ZGK when there is none.
    ostrel::Device::Type get_type() const;

    // Closes as accepted only while a row is selected.
    void accept() override;
    void list_view_double_clicked(QModelIndex const& index);

    Ui_SelectDeviceDlg ui_;

private:
    std::unique_ptr<QStandardItemModel> model_;
};
