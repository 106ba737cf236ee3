#include "branchesproxymodel.h"

#include "branchesmodel.h"
#include "model/tag.h"
#include "model/tags_folder.h"

bool BranchesProxyModel::filterAcceptsRow(int source_row, QModelIndex const& source_parent) const {
    QModelIndex const source = sourceModel()->index(source_row, 0, source_parent);
    ostrel::UNode* node = BranchesModel::node(source);
    if (!node)
        return true;
    if (dynamic_cast<ostrel::Tag*>(node))
        return false;
    if (auto* folder = dynamic_cast<ostrel::TagsFolder*>(node)) {
        for (ostrel::Tag* tag : folder->tags())
            if (tag->status_ == ostrel::Tag::Active)
                return true;
        return false;
    }
    return true;
}

QModelIndex BranchesProxyModel::find(ostrel::UNode* node) const {
    if (rowCount() == 0)
        return {};
    QString const text = QString::fromStdString(node->name());
    QModelIndexList const matches = match(index(0, 0), Qt::DisplayRole, text, -1,
                                          Qt::MatchStartsWith | Qt::MatchWrap | Qt::MatchRecursive);
    for (QModelIndex const& m : matches)
        if (BranchesModel::node(mapToSource(m)) == node)
            return m;
    return {};
}
