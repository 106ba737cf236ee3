#include "branchesmodel.h"

#include "model/tag.h"
#include "model/unode.h"

BranchesModel::BranchesModel(QObject* parent, ostrel::UNode* root)
    : QAbstractItemModel(parent), root_(root) {}

ostrel::UNode* BranchesModel::node(QModelIndex const& index) {
    return index.isValid() ? static_cast<ostrel::UNode*>(index.internalPointer()) : nullptr;
}

ostrel::UNode* BranchesModel::node_or_root(QModelIndex const& index) const {
    return index.isValid() ? node(index) : root_;
}

QModelIndex BranchesModel::index(int row, int column, QModelIndex const& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    ostrel::UNode* child = node_or_root(parent)->child(static_cast<size_t>(row));
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex BranchesModel::parent(QModelIndex const& index) const {
    if (!index.isValid())
        return {};
    ostrel::UNode* n = node(index);
    ostrel::UNode* p = n->parent();
    // A tag's parent link is its controller, but the model lists it below its folder: the
    // folder is its parent here, so that index and parent agree.
    if (auto* tag = dynamic_cast<ostrel::Tag*>(n); tag && p)
        if (ostrel::UNode* folder = p->find_child(tag->folder_))
            p = folder;
    if (!p || p == root_)
        return {};
    return createIndex(static_cast<int>(p->index()), 0, p);
}

int BranchesModel::rowCount(QModelIndex const& parent) const {
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(node_or_root(parent)->children_count());
}

int BranchesModel::columnCount(QModelIndex const&) const {
    return 1;
}

QVariant BranchesModel::data(QModelIndex const& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(node(index)->name());
}

Qt::ItemFlags BranchesModel::flags(QModelIndex const& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void BranchesModel::reset() {
    beginResetModel();
    endResetModel();
}

void BranchesModel::remove_node(QModelIndex const& index, bool destroy) {
    ostrel::UNode* n = node(index);
    if (!n)
        return;
    QModelIndex const p = parent(index);
    beginRemoveRows(p, index.row(), index.row());
    if (destroy)
        n->remove();
    endRemoveRows();
}
