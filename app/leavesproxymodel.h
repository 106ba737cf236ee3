#pragma once

#include <QModelIndexList>
#include <QSortFilterProxyModel>

#include "model/tag.h"

// The tags of one publication status (and, when `type_` is above 0, of one tag type) of a
// LeavesModel, in the controller's own order.
class LeavesProxyModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    LeavesProxyModel(QObject* parent, ostrel::Tag::Status status);

    ostrel::Tag::Status status() const { return status_; }

    // Gives every listed row (one proxy index per row) the status, re-filters, and returns the
    // index that should become current: the row that followed the first listed one, else the row
    // before it, else nothing.
    QModelIndex update_status(QModelIndexList const& rows, ostrel::Tag::Status status);

    int type_ = 0;

protected:
    bool filterAcceptsRow(int source_row, QModelIndex const& source_parent) const override;

private:
    ostrel::Tag::Status const status_;
};
