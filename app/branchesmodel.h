#pragma once

#include <QAbstractItemModel>

namespace ostrel {
class UNode;
}

// One-column tree model over the live configuration nodes below the server root. It copies and
// caches nothing: every call reads the nodes; each valid index carries its node's pointer.
class BranchesModel : public QAbstractItemModel {
    Q_OBJECT

public:
    BranchesModel(QObject* parent, ostrel::UNode* root);

    QModelIndex index(int row, int column,
                      QModelIndex const& parent = QModelIndex()) const override;
    QModelIndex parent(QModelIndex const& index) const override;
    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

    // Makes the views re-read the whole tree (after the configuration was cleared or replaced).
    void reset();
    // Announces the removal of the index's row and, when `destroy`, deletes its node with its
    // subtree in between.
    void remove_node(QModelIndex const& index, bool destroy);

    static ostrel::UNode* node(QModelIndex const& index);

private:
    ostrel::UNode* node_or_root(QModelIndex const& index) const;

    ostrel::UNode* root_;
};
