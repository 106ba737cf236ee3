#pragma once

#include <QAbstractItemModel>

class LeavesProxyModel;

namespace ostrel {
class Tag;
class UNode;
}  // namespace ostrel

// Flat five-column list of the tags of one controller (all its tag slots, empty ones included)
// or of one tag folder (its live tags). Each valid index carries its tag's pointer.
class LeavesModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { ObjectColumn, NameColumn, DescriptionColumn, AccessColumn, FullNameColumn };

    explicit LeavesModel(QObject* parent);

    void set_proxy_model(LeavesProxyModel* proxy) { proxy_model_ = proxy; }
    // Shows the tags of a controller or tag folder, or nothing for null.
    void reset(ostrel::UNode* node);
    ostrel::UNode* node() const { return node_; }

    QModelIndex index(int row, int column,
                      QModelIndex const& parent = QModelIndex()) const override;
    QModelIndex parent(QModelIndex const& index) const override;
    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(QModelIndex const& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(QModelIndexList const& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool dropMimeData(QMimeData const* data, Qt::DropAction action, int row, int column,
                      QModelIndex const& parent) override;

    static QString GetAccessRightsString(uint8_t access_level);
    static ostrel::Tag* tag(QModelIndex const& index);

private:
    LeavesProxyModel* proxy_model_ = nullptr;
    ostrel::UNode* node_ = nullptr;
};
