#pragma once

#include <QStyledItemDelegate>

// Edits a table grid's cells with a spin box from 1: up to 255 in the table-number column, up
// to 256 in the size column.
class SpinBoxDelegate : public QStyledItemDelegate {
public:
    explicit SpinBoxDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, QStyleOptionViewItem const& option,
                          QModelIndex const& index) const override;
    void setEditorData(QWidget* editor, QModelIndex const& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      QModelIndex const& index) const override;
    void updateEditorGeometry(QWidget* editor, QStyleOptionViewItem const& option,
                              QModelIndex const& index) const override;

private:
    int number_maximum_;
    int size_maximum_;
};
