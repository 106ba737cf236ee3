#pragma once

#include <QDialog>
#include <QModelIndex>
#include <memory>
#include <string>

namespace opcua {
class Variant;
}

namespace ostrel {
class Device;
class OpcUAClient;
}  // namespace ostrel

class NodeMonitorAdapter;
class NodeMonitorModel;
class NodeMonitorModelProxy;
class QAction;
class QLineEdit;
class QMenu;
class QTimer;
class QTreeView;

// The live monitor of one controller: its variables on the program's own endpoint, updated as
// they change, filterable, and writable where the server allows it. Monitoring starts in the
// constructor and stops when the dialog closes.
class DeviceMonitorDlg : public QDialog {
    Q_OBJECT

public:
    DeviceMonitorDlg(QWidget* parent, ostrel::Device const* device, std::string const& url);
    ~DeviceMonitorDlg() override;

    // For the tests.
    QTreeView* tree_view() const { return tree_; }
    QLineEdit* filter_edit() const { return filter_; }
    QAction* write_action() const { return write_action_; }
    QMenu* context_menu() const { return menu_; }
    QTimer* filter_timer() const { return filter_timer_; }
    NodeMonitorModel* model() const { return model_.get(); }
    NodeMonitorModelProxy* proxy() const { return proxy_; }
    ostrel::OpcUAClient* client() const { return client_.get(); }

public slots:
    void dialog_finished(int result);
    void stop_monitoring();
    void write_asynch(bool);
    void filter_changed(QString const&);
    void filter_tags();
    void tags_tree_item_changed(QModelIndex const& curr, QModelIndex const& prev);

private:
    void run_monitoring(std::string const& url);
    void update_actions();
    bool user_input_variant2(QString label, opcua::Variant const& current, opcua::Variant& result);
    void show_write_error(QString const& why);
    void show_start_error();

    QLineEdit* filter_ = nullptr;
    QTimer* filter_timer_ = nullptr;
    QTreeView* tree_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* write_action_ = nullptr;
    ostrel::Device const* device_ = nullptr;
    std::unique_ptr<NodeMonitorAdapter> adapter_;
    std::unique_ptr<NodeMonitorModel> model_;
    NodeMonitorModelProxy* proxy_ = nullptr;
    std::unique_ptr<ostrel::OpcUAClient> client_;
    // Monitoring was stopped: a start still on its way reports nothing.
    bool stopped_ = false;
};
