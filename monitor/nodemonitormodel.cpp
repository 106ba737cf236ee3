/*
 * Stores one TableRow per node in an unordered_map keyed by the NodeId's string, with rowOrder_
 * giving the views their order by pointer. A first change stores its row at once but announces it
 * only from a zero-delay timer, with every row added in the same turn; then one asynchronous read
 * fetches those nodes' access levels. Later changes update the row in place and signal columns 1
 * to 3. A lost connection marks every row's status.
 */
#include "monitor/nodemonitormodel.h"

#include <QDateTime>
#include <QTimer>
#include <stdexcept>

#include "monitor/futurewatch.h"
#include "monitor/nodemonitoradapter.h"
#include "monitor/recursivenodemonitor.h"
#include "opcua/client_services.h"
#include "opcua/datetime.h"
#include "opcua/requests.h"
#include "opcua/statuscodes.h"
#include "opcua/structures.h"

namespace {

constexpr uint32_t kAccessLevelAttribute = 17;
constexpr int kColumns = 4;

// The same string is shown in column 0 and is what the dialog passes back to get_row.
QString key_of(opcua::NodeId const& nodeId) {
    return QString::fromUtf8(nodeId.toString().c_str());
}

QString status_name(opcua::StatusCode code) {
    std::string_view const name = code.name();
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

// Milliseconds since the Unix epoch; 0 for a time at or before it.
qint64 unix_ms(opcua::DateTime t) {
    // DateTime counts 100 ns ticks, so dividing the distance from the epoch by 10000 gives
    // milliseconds: 15000000 ticks past it give 1500 ms.
    return t.get() > opcua::DateTime::kUnixEpoch ? (t.get() - opcua::DateTime::kUnixEpoch) / 10000
                                                 : 0;
}

template <typename T>
T const& scalar(opcua::Variant const& v) {
    if (!v.isScalar())
        throw std::runtime_error("Variant is not a scalar");
    return v.getScalar<T>();
}

// The value as the table shows it: the numeric types and DateTime; nothing for the others.
QVariant handleScalar(opcua::Variant const& v) {
    // Unsigned and signed integers become int; any other type gives an empty value and an empty
    // cell.
    if (v.isType<float>())
        return QVariant(scalar<float>(v));
    if (v.isType<uint16_t>())
        return QVariant(static_cast<int>(scalar<uint16_t>(v)));
    if (v.isType<uint8_t>())
        return QVariant(static_cast<int>(scalar<uint8_t>(v)));
    if (v.isType<opcua::DateTime>())
        return QDateTime::fromMSecsSinceEpoch(unix_ms(scalar<opcua::DateTime>(v)), Qt::UTC)
            .toString("yyyy-MM-dd HH:mm:ss.zzz");
    if (v.isType<int32_t>())
        return QVariant(static_cast<int>(scalar<int32_t>(v)));
    return QVariant();
}

}  // namespace

NodeMonitorModel::NodeMonitorModel(NodeMonitorAdapter& adapter, QObject* parent)
    : QAbstractTableModel(parent), adapter_(adapter) {
    connect(&adapter_, &NodeMonitorAdapter::nodeValueChanged, this,
            &NodeMonitorModel::updateNodeValue);
    connect(&adapter_, &NodeMonitorAdapter::monitorDisconnected, this,
            &NodeMonitorModel::markDisconnected);
}

QModelIndex NodeMonitorModel::index(int row, int column, QModelIndex const& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column >= kColumns ||
        static_cast<size_t>(row) >= rowOrder_.size())
        return QModelIndex();
    // The row's record travels as the index's internal pointer; row_of reads it back, so it stays
    // valid through the proxy's mapping.
    return createIndex(row, column, rowOrder_[static_cast<size_t>(row)]);
}

int NodeMonitorModel::rowCount(QModelIndex const& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rowOrder_.size());
}

int NodeMonitorModel::columnCount(QModelIndex const& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant NodeMonitorModel::data(QModelIndex const& index, int role) const {
    // Only DisplayRole has content; every other role gets an empty QVariant.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 ||
        static_cast<size_t>(index.row()) >= rowOrder_.size())
        return QVariant();
    TableRow const& row = *rowOrder_[static_cast<size_t>(index.row())];
    switch (index.column()) {
        case 0:
            return row.nodeId;
        case 1:
            return row.displayValue;
        case 2:
            return row.status;
        case 3:
            return row.time;
        default:
            return QVariant();
    }
}

QVariant NodeMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
            case 0:
                return tr("Node Id");
            case 1:
                return tr("Value");
            case 2:
                return tr("Status");
            case 3:
                return tr("Time");
            default:
                break;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

NodeMonitorModel::TableRow NodeMonitorModel::get_row(QString const& key) const {
    auto const found = rows_.find(key);
    // A copy, so the caller keeps its value even if the row changes meanwhile.
    return found == rows_.end() ? TableRow() : found->second;
}

NodeMonitorModel::TableRow const* NodeMonitorModel::row_of(QModelIndex const& index) {
    return index.isValid() ? static_cast<TableRow const*>(index.internalPointer()) : nullptr;
}

void NodeMonitorModel::updateNodeValue(opcua::NodeId const& nodeId,
                                       opcua::DataValue const& dataValue) {
    QString const key = key_of(nodeId);
    auto const found = rows_.find(key);
    // The first change of a node creates its row; every later one updates it.
    if (found == rows_.end())
        return addRow(nodeId, dataValue);
    TableRow& row = found->second;
    QVariant shown = handleScalar(dataValue.getValue());  // may throw: the row stays as it was
    row.displayValue = std::move(shown);
    row.value = dataValue.getValue();
    row.status = status_name(dataValue.getStatus());
    // An update takes the server's timestamp, shown in local time, while a new row takes the local
    // clock.
    row.time = QDateTime::fromMSecsSinceEpoch(unix_ms(dataValue.getServerTimestamp()))
                   .toString("HH:mm:ss.zzz");
    // row.row equals the row's place in rowOrder_, since rows are appended in creation order: with
    // 10 announced rows, a row numbered 10 is still waiting, and its announcement shows its new
    // content.
    if (static_cast<size_t>(row.row) < rowOrder_.size())  // else it is announced with this content
        emit dataChanged(createIndex(row.row, 1, &row), createIndex(row.row, 3, &row));
}

void NodeMonitorModel::addRow(opcua::NodeId const& nodeId, opcua::DataValue const& dataValue) {
    TableRow row;
    row.nodeId = key_of(nodeId);
    row.displayValue = handleScalar(dataValue.getValue());
    row.value = dataValue.getValue();
    row.status = status_name(dataValue.getStatus());
    row.time = QTime::currentTime().toString("hh:mm:ss.zzz");
    row.row = static_cast<int>(rows_.size());
    QString const key = row.nodeId;
    // A node of an unordered_map keeps its address through rehashing, so this pointer stays valid
    // in rowOrder_.
    TableRow* stored = &rows_.emplace(key, std::move(row)).first->second;
    // Only the first new row of a turn schedules the announcement; the rest join the pending
    // lists.
    if (newRows_.empty())
        QTimer::singleShot(0, this, &NodeMonitorModel::announceNewRows);
    newRows_.push_back(nodeId);
    newRowRecords_.push_back(stored);
}

void NodeMonitorModel::announceNewRows() {
    std::vector<opcua::NodeId> nodes;
    nodes.swap(newRows_);
    std::vector<TableRow*> records;
    records.swap(newRowRecords_);
    if (nodes.empty())
        return;
    int const n = static_cast<int>(rowOrder_.size());
    // With 10 rows shown and 3 new ones, rows 10 to 12 are inserted.
    beginInsertRows(QModelIndex(), n, n + static_cast<int>(nodes.size()) - 1);
    rowOrder_.insert(rowOrder_.end(), records.begin(), records.end());
    endInsertRows();
    // The read comes after the insertion, so each answer finds its row already in the table.
    readAccessLevels(std::move(nodes));
}

void NodeMonitorModel::readAccessLevels(std::vector<opcua::NodeId> nodes) {
    opcua::ReadRequest request;
    // maxAge 0 asks for current values, and no timestamps are needed.
    request.maxAge = 0;
    request.timestampsToReturn = opcua::TimestampsToReturn::Neither;
    for (opcua::NodeId const& node : nodes)
        request.nodesToRead.push_back(opcua::ReadValueId{node, kAccessLevelAttribute, {}, {}});
    std::future<opcua::ReadResponse> answer;
    try {
        answer = opcua::services::readAsync(*adapter_.monitor().client_, request);
    } catch (std::exception const&) {  // not sent: these rows stay read-only
        return;
    }
    // The nodes are captured by copy, because the results are matched to them by position.
    watch_future(this, std::move(answer), [this, nodes](std::future<opcua::ReadResponse>& done) {
        try {
            opcua::ReadResponse const response = done.get();
            // A bad service result or a count mismatch leaves every row at level 0, read-only, and
            // emits nothing.
            if (response.responseHeader.serviceResult.isBad() ||
                response.results.size() != nodes.size())
                return;
            for (size_t i = 0; i < nodes.size(); ++i) {
                opcua::DataValue const& value = response.results[i];
                auto const found = rows_.find(key_of(nodes[i]));
                // Only a good, scalar byte is taken; other results leave that row at 0.
                if (found != rows_.end() && value.getStatus().isGood() &&
                    value.getValue().isScalar() && value.getValue().isType<uint8_t>())
                    found->second.accessLevel = value.getValue().getScalar<uint8_t>();
            }
        } catch (std::exception const&) {  // no answer: these rows stay read-only
            return;
        }
        emit accessLevelsRead();
    });
}

void NodeMonitorModel::markDisconnected() {
    // With nothing announced there is no range to signal, and the rows are left unmarked.
    if (rowOrder_.empty())
        return;
    QString const status = status_name(opcua::status::BadDisconnect);
    for (auto& entry : rows_)
        entry.second.status = status;
    // Only the status column changes, rows 0 to the last announced one; unannounced rows get the
    // status too and show it once inserted.
    emit dataChanged(index(0, 2), index(static_cast<int>(rowOrder_.size()) - 1, 2));
}
