#include "tagsdlg.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "itemtooltipdelegate.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "model/device.h"

namespace {

char const kGroup[] = "TagsDlg";

void set_up_view(QTreeView* view, LeavesProxyModel* proxy) {
    view->setModel(proxy);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setItemDelegate(new ItemToolTipDelegate(view));
}

}  // namespace

TagsDlg::TagsDlg(QWidget* parent, ostrel::Device* device)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      device_(device),
      available_proxy_(new LeavesProxyModel(this, ostrel::Tag::Available)),
      available_model_(new LeavesModel(this)),
      chosen_proxy_(new LeavesProxyModel(this, ostrel::Tag::Chosen)),
      chosen_model_(new LeavesModel(this)) {
    ui_.setupUi(this);
    QSettings settings;
    settings.beginGroup(kGroup);
    restoreGeometry(settings.value("Geometry").toByteArray());
    // The remembered size stays, the position does not: the dialog opens centred.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QSize const area = screen->geometry().size();
        move((area.width() - 1) / 2 - (width() - 1) / 2,
             (area.height() - 1) / 2 - (height() - 1) / 2);
    }

    available_proxy_->setSourceModel(available_model_);
    available_model_->set_proxy_model(available_proxy_);
    chosen_proxy_->setSourceModel(chosen_model_);
    chosen_model_->set_proxy_model(chosen_proxy_);
    set_up_view(ui_.tags1, available_proxy_);
    set_up_view(ui_.tags2, chosen_proxy_);
    // Header states apply once the views have their columns.
    ui_.tags1->header()->restoreGeometry(settings.value("Tags1HeaderGeometry").toByteArray());
    ui_.tags1->header()->restoreState(settings.value("Tags1HeaderState").toByteArray());
    ui_.tags2->header()->restoreGeometry(settings.value("Tags2HeaderGeometry").toByteArray());
    ui_.tags2->header()->restoreState(settings.value("Tags2HeaderState").toByteArray());

    if (device_) {
        for (auto const& [type, display] : device_->GetTagsTypesNames())
            ui_.type->addItem(QString::fromStdString(display), static_cast<int>(type));
        available_model_->reset(device_);
        chosen_model_->reset(device_);
    }

    connect(ui_.type, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TagsDlg::on_type_current_changed);
    connect(ui_.tags1, &QTreeView::doubleClicked, this, &TagsDlg::on_tags_double_clicked);
    connect(ui_.tags2, &QTreeView::doubleClicked, this, &TagsDlg::on_tags_double_clicked);
    connect(ui_.add, &QToolButton::clicked, this, &TagsDlg::on_add);
    connect(ui_.del, &QToolButton::clicked, this, &TagsDlg::on_delete);
    connect(ui_.ok, &QPushButton::clicked, this, &TagsDlg::accept);
    connect(ui_.cancel, &QPushButton::clicked, this, &TagsDlg::reject);
}

TagsDlg::~TagsDlg() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue("Geometry", saveGeometry());
    settings.setValue("Tags1HeaderGeometry", ui_.tags1->header()->saveGeometry());
    settings.setValue("Tags1HeaderState", ui_.tags1->header()->saveState());
    settings.setValue("Tags2HeaderGeometry", ui_.tags2->header()->saveGeometry());
    settings.setValue("Tags2HeaderState", ui_.tags2->header()->saveState());
}

void TagsDlg::move_selected(QTreeView* view, LeavesProxyModel* from, LeavesProxyModel* to,
                            int status) {
    QModelIndexList rows = view->selectionModel()->selectedRows(0);
    // The cursor goes to the row that followed the topmost moved one.
    std::sort(rows.begin(), rows.end());
    QModelIndex const next = from->update_status(rows, static_cast<ostrel::Tag::Status>(status));
    to->invalidate();
    view->setCurrentIndex(next);
}

void TagsDlg::on_add() {
    move_selected(ui_.tags1, available_proxy_, chosen_proxy_, ostrel::Tag::Chosen);
}

void TagsDlg::on_delete() {
    move_selected(ui_.tags2, chosen_proxy_, available_proxy_, ostrel::Tag::Available);
}

void TagsDlg::on_tags_double_clicked(QModelIndex const&) {
    if (ui_.tags1->hasFocus())
        on_add();
    else if (ui_.tags2->hasFocus())
        on_delete();
}

void TagsDlg::on_type_current_changed(int index) {
    available_proxy_->type_ = ui_.type->itemData(index).toInt();
    available_proxy_->invalidate();
}

void TagsDlg::accept() {
    if (device_)
        device_->SetTagsStatus(ostrel::Tag::Chosen, ostrel::Tag::Active, {});
    QDialog::accept();
}

void TagsDlg::reject() {
    if (device_)
        device_->SetTagsStatus(ostrel::Tag::Chosen, ostrel::Tag::Available, {});
    QDialog::reject();
}
