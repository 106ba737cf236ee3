#pragma once

#include <QSortFilterProxyModel>

namespace ostrel {
class UNode;
}

// The configuration tree as shown: tags are hidden, and so is every tag folder that publishes
// nothing. Tag statuses change without notifications: whoever changes them invalidates the proxy.
class BranchesProxyModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit BranchesProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {}

    // The proxy index of a visible node; invalid when the node is hidden.
    QModelIndex find(ostrel::UNode* node) const;

protected:
    bool filterAcceptsRow(int source_row, QModelIndex const& source_parent) const override;
};
