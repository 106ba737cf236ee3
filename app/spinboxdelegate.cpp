#include "spinboxdelegate.h"

#include <QSpinBox>

SpinBoxDelegate::SpinBoxDelegate(QObject* parent)
    : QStyledItemDelegate(parent), number_maximum_(255), size_maximum_(256) {}

QWidget* SpinBoxDelegate::createEditor(QWidget* parent, QStyleOptionViewItem const&,
                                       QModelIndex const& index) const {
    auto* editor = new QSpinBox(parent);
    editor->setFrame(false);
    editor->setMinimum(1);
    editor->setMaximum(index.column() == 0 ? number_maximum_ : size_maximum_);
    return editor;
}

void SpinBoxDelegate::setEditorData(QWidget* editor, QModelIndex const& index) const {
    // An empty cell reads as 0, which the spin box shows as its minimum.
    static_cast<QSpinBox*>(editor)->setValue(index.model()->data(index, Qt::EditRole).toInt());
}

void SpinBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   QModelIndex const& index) const {
    auto* spin = static_cast<QSpinBox*>(editor);
    spin->interpretText();
    model->setData(index, spin->value(), Qt::EditRole);
}

void SpinBoxDelegate::updateEditorGeometry(QWidget* editor, QStyleOptionViewItem const& option,
                                           QModelIndex const&) const {
    editor->setGeometry(option.rect);
}
