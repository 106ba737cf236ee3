#pragma once

#include <QDialog>
#include <map>

#include "ui_tablesdlg.h"

// Edits the tables of a 300-family controller: table number -> size in cells. It changes
// nothing by itself; the caller takes GetTables() after an accepted run.
class TablesDlg : public QDialog {
    Q_OBJECT

public:
    TablesDlg(QWidget* parent, std::map<unsigned, unsigned> const& tables);
    ~TablesDlg() override;

    // The rows with both cells, by table number; a later row of one number wins. A row whose
    // number is not a table number (0, or not a number) is left out.
    std::map<unsigned, unsigned> GetTables() const;

private slots:
    void on_add();
    void on_delete();

private:
    Ui_TablesDlg ui_;
};
