#include "leavesmodel.h"

#include "leavesproxymodel.h"
#include "model/device.h"
#include "model/tag.h"
#include "model/tags_folder.h"
#include "tagsmimedata.h"

namespace {

QString const kMimeType = QStringLiteral("text/plain");

}  // namespace

LeavesModel::LeavesModel(QObject* parent) : QAbstractItemModel(parent) {}

ostrel::Tag* LeavesModel::tag(QModelIndex const& index) {
    return index.isValid() ? static_cast<ostrel::Tag*>(index.internalPointer()) : nullptr;
}

void LeavesModel::reset(ostrel::UNode* node) {
    beginResetModel();
    node_ = node;
    endResetModel();
}

QModelIndex LeavesModel::index(int row, int column, QModelIndex const& parent) const {
    if (!node_ || !hasIndex(row, column, parent))
        return {};
    // An empty tag slot of a controller is still a row (rowCount counts every slot), so it gets a
    // valid index without a tag: it has no data and no flags, and the proxies hide it.
    if (auto* device = dynamic_cast<ostrel::Device*>(node_))
        return createIndex(row, column, device->tag(static_cast<size_t>(row)));
    if (dynamic_cast<ostrel::TagsFolder*>(node_))
        return createIndex(row, column, node_->child(static_cast<size_t>(row)));
    return {};
}

QModelIndex LeavesModel::parent(QModelIndex const&) const {
    return {};
}

int LeavesModel::rowCount(QModelIndex const& parent) const {
    if (parent.isValid() || !node_)
        return 0;
    if (auto* device = dynamic_cast<ostrel::Device*>(node_))
        return static_cast<int>(device->tags_count());
    if (dynamic_cast<ostrel::TagsFolder*>(node_))
        return static_cast<int>(node_->children_count());
    return 0;
}

int LeavesModel::columnCount(QModelIndex const&) const {
    return 5;
}

QVariant LeavesModel::data(QModelIndex const& index, int role) const {
    ostrel::Tag* t = tag(index);
    if (!t || role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case ObjectColumn:
            return QString::fromStdString(t->folder_);
        case NameColumn:
            return QString::fromStdString(t->name());
        case DescriptionColumn:
            return QString::fromStdString(t->description_);
        case AccessColumn:
            return GetAccessRightsString(static_cast<uint8_t>(t->access_level_));
        case FullNameColumn:
            return QString::fromStdString(t->full_name());
        default:
            return {};
    }
}

QVariant LeavesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
            case ObjectColumn:
                return tr("Object");
            case NameColumn:
                return tr("Name");
            case DescriptionColumn:
                return tr("Description");
            case AccessColumn:
                return tr("Access rights");
            case FullNameColumn:
                return tr("Full Name");
            default:
                break;
        }
    }
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags LeavesModel::flags(QModelIndex const& index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (!tag(index))
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

QString LeavesModel::GetAccessRightsString(uint8_t access_level) {
    switch (access_level) {
        case 1:
            return tr("Read");
        case 2:
            return tr("Write");
        case 3:
            return tr("Read / Write");
        default:
            return {};
    }
}

QStringList LeavesModel::mimeTypes() const {
    return {kMimeType};
}

QMimeData* LeavesModel::mimeData(QModelIndexList const& indexes) const {
    auto* data = new TagsMimeData;
    data->source_proxy_ = proxy_model_;
    data->setText(kMimeType);
    for (QModelIndex const& index : indexes)
        if (ostrel::Tag* t = tag(index))
            data->tags_.append(t);
    return data;
}

Qt::DropActions LeavesModel::supportedDropActions() const {
    return Qt::MoveAction;
}

Qt::DropActions LeavesModel::supportedDragActions() const {
    return Qt::MoveAction;
}

bool LeavesModel::dropMimeData(QMimeData const* data, Qt::DropAction, int, int,
                               QModelIndex const&) {
    auto const* tags = qobject_cast<TagsMimeData const*>(data);
    if (!tags || !proxy_model_)
        return false;
    ostrel::Tag::Status const status = proxy_model_->status();
    for (ostrel::Tag* t : tags->tags_)
        if (t->status_ != status)
            t->status_ = status;
    if (tags->source_proxy_)
        tags->source_proxy_->invalidate();
    proxy_model_->invalidate();
    return true;
}
