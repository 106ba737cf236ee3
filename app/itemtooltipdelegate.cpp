#include "itemtooltipdelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

bool ItemToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    QStyleOptionViewItem const& option, QModelIndex const& index) {
    if (!event || !view)
        return false;
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QRect const rect = view->visualRect(index);
    QSize const hint = sizeHint(option, index);
    if (rect.width() < hint.width()) {
        QString const text = index.model() ? index.data(Qt::DisplayRole).toString() : QString();
        QToolTip::showText(event->globalPos(), text, view);
        return true;
    }
    if (!QStyledItemDelegate::helpEvent(event, view, option, index))
        QToolTip::hideText();
    return true;
}
