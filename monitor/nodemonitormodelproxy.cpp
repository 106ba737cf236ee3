/*
 * Filters the monitor table for its view. A row passes when the filter pattern is empty, or when
 * the pattern is found in the display text of one of the row's first four columns.
 */
#include "monitor/nodemonitormodelproxy.h"

#include <QRegExp>

NodeMonitorModelProxy::NodeMonitorModelProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // Re-filters and re-sorts whenever the source rows change.
    setDynamicSortFilter(true);
}

bool NodeMonitorModelProxy::filterAcceptsRow(int sourceRow, QModelIndex const& sourceParent) const {
    QRegExp const pattern = filterRegExp();
    if (pattern.isEmpty())
        return true;
    QAbstractItemModel const* source = sourceModel();
    for (int column = 0; column < 4; ++column) {
        QString const text =
            source->data(source->index(sourceRow, column, sourceParent), Qt::DisplayRole)
                .toString();
        if (text.indexOf(pattern, 0) != -1)
            return true;
    }
    return false;
}
