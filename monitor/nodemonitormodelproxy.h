#pragma once

#include <QSortFilterProxyModel>

// The monitor table as the view shows it: a row passes when any of its columns matches the
// filter pattern.
class NodeMonitorModelProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit NodeMonitorModelProxy(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, QModelIndex const& sourceParent) const override;
};
