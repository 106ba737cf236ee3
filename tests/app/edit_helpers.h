#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <cstdint>
#include <string>

#include "app_test_env.h"
#include "branchesproxymodel.h"
#include "config.h"
#include "config_fixture.h"
#include "event_loop_wait.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "modal_script.h"
#include "model/device.h"
#include "selectdevicedlg.h"

// Starts the server through the window's command, on a free port; the port.
inline uint16_t start_server_from_window(Config& window) {
    uint16_t const port = free_port();
    window.server()->port_ = port;
    window.ui().ac_start_server->trigger();
    EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), "Сервер успешно запущен");
    return port;
}

// Makes `node` the current node of the tree, as a click would.
inline void select_node(Config& window, ostrel::UNode* node) {
    window.branches_proxy()->invalidate();
    window.ui().tree_branches->setCurrentIndex(node ? window.branches_proxy()->find(node)
                                                    : QModelIndex());
}

// Gives the keyboard focus to a view of the window, as the operator's click would.
inline bool focus(Config& window, QWidget* view) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    view->setFocus(Qt::OtherFocusReason);
    return wait_until([view] { return view->hasFocus(); }, 5000);
}

// The tags a list view shows, through its proxy.
inline ostrel::Tag* shown_tag(QTreeView* view, int row) {
    auto* proxy = static_cast<QSortFilterProxyModel*>(view->model());
    return LeavesModel::tag(proxy->mapToSource(view->model()->index(row, 0)));
}

// Selects the rows of a tag list whose tags satisfy `pick`; returns how many.
template <typename Pick>
int select_tags(QTreeView* view, Pick pick) {
    view->selectionModel()->clearSelection();
    int n = 0;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        if (!pick(*shown_tag(view, r)))
            continue;
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ++n;
    }
    return n;
}

// Picks the row of a model in the controller type chooser and confirms it.
inline void choose_model(SelectDeviceDlg* dlg, ostrel::Device::Type type) {
    QAbstractItemModel* model = dlg->ui_.list_view->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data(Qt::UserRole).toInt() == static_cast<int>(type))
            dlg->ui_.list_view->setCurrentIndex(model->index(r, 0));
    dlg->ui_.ok->click();
}
