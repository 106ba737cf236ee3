/*
 * Builds the monitor window as a tree view over a filter proxy over NodeMonitorModel, which
 * NodeMonitorAdapter feeds from the OpcUAClient's monitor. The constructor starts the connection,
 * and watch_future takes its outcome on the GUI thread. The write action takes the selected row's
 * node id, asks for a value of the same type as the current one, writes it asynchronously and
 * shows a bad result. Filter text is applied one second after the last keystroke. Closing the
 * dialog and the destructor both stop the client; stopped_ then silences a start that fails later.
 */
#include "monitor/devicemonitordlg.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "model/device.h"
#include "monitor/futurewatch.h"
#include "monitor/nodemonitoradapter.h"
#include "monitor/nodemonitormodel.h"
#include "monitor/nodemonitormodelproxy.h"
#include "monitor/opcuaclient.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"

namespace {

constexpr char kTitle[] = "Merovan.OstrelOpcServer";
constexpr uint8_t kCurrentWrite = 0x02;

// Throws std::runtime_error for an array or empty Variant; write_asynch catches it as a
// std::exception and shows it as a write error.
template <typename T>
T const& scalar_of(opcua::Variant const& v) {
    if (!v.isScalar())
        throw std::runtime_error("Variant is not a scalar");
    return v.getScalar<T>();
}

}  // namespace

DeviceMonitorDlg::DeviceMonitorDlg(QWidget* parent, ostrel::Device const* device,
                                   std::string const& url)
    : QDialog(parent), device_(device) {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QIcon(":/Config/Images/monitor16.png"));
    setWindowTitle(kTitle);
    resize(1000, 700);

    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    splitter->setLineWidth(1);
    splitter->setOrientation(Qt::Vertical);
    splitter->setHandleWidth(5);

    tree_ = new QTreeView(this);
    tree_->setAlternatingRowColors(true);
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);
    tree_->setUniformRowHeights(true);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    // A node id too long for its column keeps its end, the tag's own name.
    tree_->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* header = tree_->header();
    // The value, the status and the time keep the width of their contents; the node id takes
    // what is left, so that a long controller's ids never push the time out of the window.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft);
    header->setHighlightSections(false);
    // No column, the stretched node id included, gets narrower than a time text, so the time
    // column stays readable.
    header->setMinimumSectionSize(tree_->fontMetrics().horizontalAdvance("HH:MM:SS:ZZZ"));
    splitter->addWidget(tree_);
    layout->addWidget(splitter);

    auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setStandardButtons(QDialogButtonBox::Cancel);
    // Disconnect rejects the dialog; finished then calls dialog_finished, which stops the
    // monitoring.
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Disconnect"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    write_action_ =
        new QAction(QIcon(":/Config/Images/edit_tag.png"), tr("Asynchronous write"), this);
    write_action_->setStatusTip(tr("Asynchronous write"));
    connect(write_action_, &QAction::triggered, this, &DeviceMonitorDlg::write_asynch);

    auto* toolbar = new QToolBar(this);
    toolbar->addAction(write_action_);
    filter_ = new QLineEdit(toolbar);
    filter_->setClearButtonEnabled(true);
    filter_->setPlaceholderText(tr("### Filter tags ###"));
    toolbar->addWidget(filter_);
    connect(filter_, &QLineEdit::textChanged, this, &DeviceMonitorDlg::filter_changed);
    // Each edit restarts this single-shot timer, so a filter is applied only after a second
    // without typing, not once per character.
    filter_timer_ = new QTimer(this);
    filter_timer_->setInterval(1000);
    filter_timer_->setSingleShot(true);
    connect(filter_timer_, &QTimer::timeout, this, &DeviceMonitorDlg::filter_tags);
    layout->insertWidget(0, toolbar);

    // The menu shares the toolbar's action, so enabling or disabling it in update_actions applies
    // to both at once.
    menu_ = new QMenu(tree_);
    menu_->addAction(write_action_);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](QPoint const& p) { menu_->popup(tree_->viewport()->mapToGlobal(p)); });

    connect(this, &QDialog::finished, this, &DeviceMonitorDlg::dialog_finished);

    // The order matters: the adapter binds to the client's monitor and the model to the adapter,
    // so each must exist before the next; the destructor undoes them in reverse.
    client_ = std::make_unique<ostrel::OpcUAClient>();
    adapter_ = std::make_unique<NodeMonitorAdapter>(*client_->monitor_);
    model_ = std::make_unique<NodeMonitorModel>(*adapter_);
    proxy_ = new NodeMonitorModelProxy(this);
    proxy_->setSourceModel(model_.get());
    tree_->setModel(proxy_);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // The tree's selection model exists only once a model is set, so this connection must come
    // after setModel.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DeviceMonitorDlg::tags_tree_item_changed);
    // Access levels arrive after their rows: the current row's may be among them.
    connect(model_.get(), &NodeMonitorModel::accessLevelsRead, this, [this] {
        if (tree_->currentIndex().isValid())
            update_actions();
    });

    run_monitoring(url);
}

DeviceMonitorDlg::~DeviceMonitorDlg() {
    // The client is stopped first, so that its thread stops calling into the adapter before the
    // adapter is destroyed.
    stop_monitoring();
    // The proxy is a Qt child, deleted only after the members, so it is detached here before the
    // model it points to goes.
    proxy_->setSourceModel(nullptr);
    // Explicit resets keep model, adapter, client as the order of destruction; the members'
    // declaration order would destroy the client before the model and the adapter that refer to
    // it.
    model_.reset();
    adapter_.reset();
    client_.reset();
}

// The connection and the subscription of a large controller take a while: they are made on the
// client's thread while the dialog is up, its rows coming in as their values do.
void DeviceMonitorDlg::run_monitoring(std::string const& url) {
    std::future<void> subscribed;
    try {
        // The node id is the parent's path, a dot, and the device name in namespace 1: a parent
        // path "A.B" and a device "D" give "A.B.D".
        std::string id = device_->name();
        if (ostrel::UNode const* parent = device_->parent())
            id = parent->path_recursive() + "." + id;
        subscribed = client_->connect_to_server(url, opcua::NodeId(1, id));
    } catch (...) {
        show_start_error();
        return;
    }
    setCursor(Qt::BusyCursor);
    watch_future(this, std::move(subscribed), [this](std::future<void>& done) {
        unsetCursor();
        try {
            done.get();
        } catch (...) {
            // A dialog closed meanwhile has nothing to tell.
            if (!stopped_)
                show_start_error();
        }
    });
}

void DeviceMonitorDlg::show_start_error() {
    QMessageBox::critical(this, "OstrelOpcUAServer", tr("Start monitoring error"), QMessageBox::Ok);
}

void DeviceMonitorDlg::dialog_finished(int) {
    stop_monitoring();
}

void DeviceMonitorDlg::stop_monitoring() {
    // Set before the null check, so a start completing after any stop reports nothing, even when
    // no client exists.
    stopped_ = true;
    if (!client_)
        return;
    try {
        // stop can run twice, from finished and from the destructor; a BadStatus from it is
        // ignored, and any other failure is shown.
        client_->stop();
    } catch (opcua::BadStatus const&) {
    } catch (...) {
        QMessageBox::critical(this, kTitle, tr("Stop monitoring error"), QMessageBox::Ok);
    }
}

void DeviceMonitorDlg::write_asynch(bool) {
    try {
        // Only the first selected index is used; column 0 of its row holds the node id text, which
        // is also the model's key.
        QModelIndexList const selected = tree_->selectionModel()->selectedIndexes();
        if (selected.isEmpty())
            return;
        QModelIndex const first = selected.front();
        QString const text = first.sibling(first.row(), 0).data(Qt::DisplayRole).toString();
        // An unknown key gives an empty row whose Variant matches no type, so no dialog is shown
        // and nothing is written.
        NodeMonitorModel::TableRow const row = model_->get_row(text);
        opcua::Variant value;
        if (!user_input_variant2(text, row.value, value))
            return;
        // The shown id is the NodeId's string form, such as "ns=1;s=A.B.D.X"; the part after ";s="
        // is "A.B.D.X", rebuilt in namespace 1. Text without ";s=" is used whole.
        int const at = text.indexOf(";s=");
        QString const identifier = at < 0 ? text : text.mid(at + 3);
        opcua::DataValue written;
        written.setValue(std::move(value));
        std::future<opcua::StatusCode> answer = opcua::services::writeAttributeAsync(
            client_->client_, opcua::NodeId(1, identifier.toStdString()), opcua::AttributeId::Value,
            written);
        // The answer comes on the client thread; it is shown only while this dialog exists.
        watch_future(this, std::move(answer), [this](std::future<opcua::StatusCode>& done) {
            try {
                opcua::StatusCode const result = done.get();
                // Only a bad status is shown, by its name; a good or uncertain one passes
                // silently.
                if (result.isBad())
                    show_write_error(QString::fromUtf8(result.name().data(),
                                                       static_cast<int>(result.name().size())));
            } catch (std::exception const& e) {
                show_write_error(QString::fromUtf8(e.what()));
            }
        });
    } catch (std::exception const& e) {
        show_write_error(QString::fromUtf8(e.what()));
    }
}

void DeviceMonitorDlg::show_write_error(QString const& why) {
    QMessageBox box(QMessageBox::Critical, kTitle, tr("Write Error"), QMessageBox::Ok, this);
    box.setInformativeText(why);
    box.exec();
}

bool DeviceMonitorDlg::user_input_variant2(QString label, opcua::Variant const& current,
                                           opcua::Variant& result) {
    QString const title = tr("Asynchronous write");
    bool ok = false;
    // The dialog follows the current value's type, and the new value is written with that same
    // type. Any other type, or Cancel, leaves ok false and writes nothing.
    if (current.isType<float>()) {
        double const v = QInputDialog::getDouble(this, title, label, scalar_of<float>(current),
                                                 -2147483647.0, 2147483647.0, 5, &ok);
        if (ok)
            result = opcua::Variant::fromScalar(static_cast<float>(v));
    } else if (current.isType<uint8_t>()) {
        int const v =
            QInputDialog::getInt(this, title, label, scalar_of<uint8_t>(current), 0, 255, 1, &ok);
        if (ok)
            result = opcua::Variant::fromScalar(static_cast<uint8_t>(v));
    } else if (current.isType<uint16_t>()) {
        int const v = QInputDialog::getInt(this, title, label, scalar_of<uint16_t>(current), 0,
                                           65535, 1, &ok);
        if (ok)
            result = opcua::Variant::fromScalar(static_cast<uint16_t>(v));
    } else if (current.isType<int32_t>()) {
        int const v = QInputDialog::getInt(this, title, label, scalar_of<int32_t>(current),
                                           -2147483647, 2147483647, 1, &ok);
        if (ok)
            result = opcua::Variant::fromScalar(static_cast<int32_t>(v));
    }
    return ok;
}

void DeviceMonitorDlg::filter_changed(QString const&) {
    if (filter_timer_->isActive())
        filter_timer_->stop();
    filter_timer_->start();
}

void DeviceMonitorDlg::filter_tags() {
    // The text is a case-insensitive regular expression, matched by the proxy.
    proxy_->setFilterRegExp(QRegExp(filter_->text(), Qt::CaseInsensitive, QRegExp::RegExp));
}

void DeviceMonitorDlg::tags_tree_item_changed(QModelIndex const&, QModelIndex const&) {
    update_actions();
}

void DeviceMonitorDlg::update_actions() {
    QModelIndex const current = tree_->currentIndex();
    NodeMonitorModel::TableRow const* row =
        current.isValid() ? NodeMonitorModel::row_of(proxy_->mapToSource(current)) : nullptr;
    // Writable only when the row's access level has the kCurrentWrite bit. A row whose level has
    // not arrived yet holds 0 and stays disabled until accessLevelsRead triggers this check again.
    write_action_->setEnabled(row && (row->accessLevel & kCurrentWrite) != 0);
}
