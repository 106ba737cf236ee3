#pragma once

#include <QDialog>
#include <QModelIndex>

#include "ui_tagsdlg.h"

class LeavesModel;
class LeavesProxyModel;

namespace ostrel {
class Device;
}

// Chooses which tags of a controller are published. The left list holds its available tags
// (filtered by type), the right one the tags chosen while the dialog is open; a move changes the
// live tags' status at once. OK publishes every chosen tag, Cancel makes them available again.
// Published tags are not shown.
class TagsDlg : public QDialog {
    Q_OBJECT

public:
    TagsDlg(QWidget* parent, ostrel::Device* device);
    // Remembers the size and the column layout of both lists.
    ~TagsDlg() override;

    void on_add();
    void on_delete();
    void on_tags_double_clicked(QModelIndex const& index);
    void on_type_current_changed(int index);
    void accept() override;
    void reject() override;

    Ui_TagsDlg ui_;

private:
    // Moves the selected rows of `view` to `status` and keeps the cursor where the block was.
    void move_selected(QTreeView* view, LeavesProxyModel* from, LeavesProxyModel* to, int status);

    ostrel::Device* const device_;
    LeavesProxyModel* available_proxy_;
    LeavesModel* available_model_;
    LeavesProxyModel* chosen_proxy_;
    LeavesModel* chosen_model_;
};
