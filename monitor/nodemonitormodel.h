#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "opcua/datavalue.h"
#include "opcua/nodeid.h"
#include "opcua/variant.h"

class NodeMonitorAdapter;

// The live monitor's table: one row per monitored variable, in the order of its first change,
// with the node id, the value, the status and the time of the last change.
class NodeMonitorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    struct TableRow {
        QString nodeId;
        uint8_t accessLevel = 0;
        QVariant displayValue;
        opcua::Variant value;
        QString status;
        QString time;
        int row = 0;
    };

    NodeMonitorModel(NodeMonitorAdapter& adapter, QObject* parent = nullptr);

    QModelIndex index(int row, int column,
                      QModelIndex const& parent = QModelIndex()) const override;
    int rowCount(QModelIndex const& parent = QModelIndex()) const override;
    int columnCount(QModelIndex const& parent = QModelIndex()) const override;
    QVariant data(QModelIndex const& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A copy of the row under `key`, or an empty row.
    TableRow get_row(QString const& key) const;
    // The row an index of this model designates, or null.
    static TableRow const* row_of(QModelIndex const& index);

signals:
    // The access levels of rows added lately have arrived.
    void accessLevelsRead();

public slots:
    void updateNodeValue(opcua::NodeId const& nodeId, opcua::DataValue const& dataValue);
    // The connection is gone: every row keeps its last value, marked as disconnected.
    void markDisconnected();

private:
    void addRow(opcua::NodeId const& nodeId, opcua::DataValue const& dataValue);
    // The rows added by one batch of changes are announced to the views together, once the
    // batch is through: thousands of single insertions into the sorted view would stall the GUI.
    void announceNewRows();
    // Reads the AccessLevel of the nodes in one request; the answer is taken when it comes,
    // without blocking the GUI thread.
    void readAccessLevels(std::vector<opcua::NodeId> nodes);

    NodeMonitorAdapter& adapter_;
    // The rows by their keys; a row keeps its place in memory for the model's life.
    std::unordered_map<QString, TableRow> rows_;
    // The rows in their order: the views read a row with no look-up by its key.
    std::vector<TableRow*> rowOrder_;
    // Nodes whose rows are stored but not yet announced, in order, and their rows.
    std::vector<opcua::NodeId> newRows_;
    std::vector<TableRow*> newRowRecords_;
};
