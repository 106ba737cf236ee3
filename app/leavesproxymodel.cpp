#include "leavesproxymodel.h"

#include "leavesmodel.h"

LeavesProxyModel::LeavesProxyModel(QObject* parent, ostrel::Tag::Status status)
    : QSortFilterProxyModel(parent), status_(status) {}

bool LeavesProxyModel::filterAcceptsRow(int source_row, QModelIndex const& source_parent) const {
    ostrel::Tag* tag = LeavesModel::tag(sourceModel()->index(source_row, 0, source_parent));
    if (!tag || tag->status_ != status_)
        return false;
    return type_ <= 0 || tag->type_ == type_;
}

QModelIndex LeavesProxyModel::update_status(QModelIndexList const& rows,
                                            ostrel::Tag::Status status) {
    int const first = rows.isEmpty() ? 0 : rows.first().row();
    for (QModelIndex const& row : rows)
        if (ostrel::Tag* tag = LeavesModel::tag(mapToSource(row)))
            tag->status_ = status;
    invalidate();
    QModelIndex const a = index(first, 0);
    if (a.isValid())
        return a;
    return index(first - 1, 0);
}
