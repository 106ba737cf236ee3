#pragma once

#include <QStyledItemDelegate>

// Shows a cell's whole text as a tooltip when the cell is too narrow for it.
class ItemToolTipDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, QStyleOptionViewItem const& option,
                   QModelIndex const& index) override;
};
