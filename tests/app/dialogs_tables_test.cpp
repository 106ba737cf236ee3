// The tables dialog and its spin-box delegate, driven through their widgets.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <functional>
#include <map>
#include <memory>

#include "spinboxdelegate.h"
#include "tablesdlg.h"

namespace {

using Tables = std::map<unsigned, unsigned>;

// Looks the grid up by its object name "table"; the result is null when no child has that name,
// which each test checks before using it.
QTableWidget* grid(TablesDlg& dlg) {
    return dlg.findChild<QTableWidget*>("table");
}
// Puts a fresh item holding the text into the cell, replacing any item that was there, as typing
// into the cell would.
void set(QTableWidget* t, int row, int column, QString const& text) {
    t->setItem(row, column, new QTableWidgetItem(text));
}

// Each case opens the dialog on a start map, edits rows through the widgets, then compares
// GetTables with the expected map; the cases show that a row counts only when both cells hold
// numbers, that a later row of the same number overrides an earlier one, and that the result comes
// back ordered by number.
TEST(TablesDlg, ResultFromTheRows) {
    struct Case {
        char const* what;
        Tables start;
        std::function<void(TablesDlg&, QTableWidget*)> edit;
        Tables result;
    };
    std::vector<Case> const cases = {
        {"empty", {}, [](TablesDlg&, QTableWidget*) {}, {}},
        {"kept as opened",
         {{1, 4}, {3, 256}},
         [](TablesDlg&, QTableWidget*) {},
         {{1, 4}, {3, 256}}},
        {"added, never edited",
         {{1, 4}},
         [](TablesDlg& d, QTableWidget*) { d.findChild<QAbstractButton*>("add")->click(); },
         {{1, 4}}},
        {"added, only the number edited",
         {},
         [](TablesDlg& d, QTableWidget* t) {
             // The click appends row 0 to the empty grid; only its number cell is filled, so a row
             // without a size adds nothing.
             d.findChild<QAbstractButton*>("add")->click();
             set(t, 0, 0, "7");
         },
         {}},
        {"two rows of table 5: the lower wins",
         {},
         [](TablesDlg& d, QTableWidget* t) {
             // Row 0 maps 5 to 10 and row 1 maps 5 to 20; the lower row is read last, so the
             // result is {{5, 20}}.
             for (int i = 0; i < 2; ++i)
                 d.findChild<QAbstractButton*>("add")->click();
             set(t, 0, 0, "5"), set(t, 0, 1, "10"), set(t, 1, 0, "5"), set(t, 1, 1, "20");
         },
         {{5, 20}}},
        {"ordered by number",
         {},
         [](TablesDlg& d, QTableWidget* t) {
             for (int i = 0; i < 2; ++i)
                 d.findChild<QAbstractButton*>("add")->click();
             set(t, 0, 0, "9"), set(t, 0, 1, "1"), set(t, 1, 0, "2"), set(t, 1, 1, "3");
         },
         {{2, 3}, {9, 1}}},
        {"a number that is not one is left out",
         {{1, 4}},
         [](TablesDlg& d, QTableWidget* t) {
             // The added row is row 1, below the opened row 0; "abc" is not a number, so the row
             // is dropped even though its size 8 is valid.
             d.findChild<QAbstractButton*>("add")->click();
             set(t, 1, 0, "abc"), set(t, 1, 1, "8");
         },
         {{1, 4}}},
        {"delete the current row",
         {{1, 4}, {2, 5}},
         [](TablesDlg& d, QTableWidget* t) {
             // Row 0 holds {1, 4}; making it current is what lets "del" remove it.
             t->setCurrentCell(0, 0);
             d.findChild<QAbstractButton*>("del")->click();
         },
         {{2, 5}}},
        {"delete without a current row",
         {{1, 4}},
         [](TablesDlg& d, QTableWidget* t) {
             // With no current cell, "del" leaves every row in place.
             t->setCurrentCell(-1, -1);
             d.findChild<QAbstractButton*>("del")->click();
         },
         {{1, 4}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TablesDlg dlg(nullptr, c.start);
        QTableWidget* t = grid(dlg);
        ASSERT_NE(t, nullptr);
        // The grid opens with one row for each entry of the start map.
        EXPECT_EQ(t->rowCount(), static_cast<int>(c.start.size()));
        c.edit(dlg, t);
        EXPECT_EQ(dlg.GetTables(), c.result);
    }
}

// Checks the captions, then makes a spin-box editor through the grid's delegate on a fresh empty
// row for each case: column 0 allows 1 to 255, column 1 allows 1 to 256.
TEST(TablesDlg, FormAndEditorBounds) {
    TablesDlg dlg(nullptr, {{1, 4}});
    EXPECT_EQ(dlg.windowTitle(), QString("Таблицы"));
    QTableWidget* t = grid(dlg);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), QString("№"));
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), QString("Размер"));
    EXPECT_EQ(dlg.findChild<QAbstractButton*>("add")->toolTip(), QString("Добавить (Ins)"));
    EXPECT_EQ(dlg.findChild<QAbstractButton*>("del")->toolTip(), QString("Удалить (Ctrl+Del)"));
    auto* delegate = dynamic_cast<SpinBoxDelegate*>(t->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    struct Case {
        int column;
        int maximum;
        int set;  // 0: typed as text "17" instead
        int stored;
    };
    // 300 is held to 255 in column 0 and to 256 in column 1, and -5 rises to the minimum 1; in the
    // last case "17" is only typed, yet 17 is expected in the cell, so the write-back takes in
    // text that is still being typed.
    for (Case const& c : {Case{0, 255, 300, 255}, Case{1, 256, 300, 256}, Case{0, 255, -5, 1},
                          Case{1, 256, 0, 17}}) {
        int const row = t->rowCount();
        t->insertRow(row);  // a fresh, empty row for each case
        QModelIndex const index = t->model()->index(row, c.column);
        // The unique_ptr deletes the editor at the end of each case.
        std::unique_ptr<QWidget> editor(delegate->createEditor(t, {}, index));
        auto* spin = qobject_cast<QSpinBox*>(editor.get());
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minimum(), 1);
        EXPECT_EQ(spin->maximum(), c.maximum);
        delegate->setEditorData(spin, index);
        EXPECT_EQ(spin->value(), 1);  // an empty cell shows the minimum
        if (c.set != 0)
            spin->setValue(c.set);  // held to the bounds
        else
            spin->findChild<QLineEdit*>()->setText("17");  // still being typed
        delegate->setModelData(spin, t->model(), index);
        EXPECT_EQ(t->item(row, c.column)->text(), QString::number(c.stored)) << c.column;
    }
}

// The group is cleared first, so non-empty values afterwards can only have been written by this
// dialog ending with Cancel.
TEST(TablesDlg, CancelStillSavesGeometry) {
    QSettings().remove("TablesDlg");
    {
        // The inner scope destroys the dialog before the settings are read.
        TablesDlg dlg(nullptr, {});
        dlg.findChild<QAbstractButton*>("cancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    QSettings settings;
    for (char const* key : {"Geometry", "TableHeaderGeometry", "TableHeaderState"})
        EXPECT_FALSE(settings.value(QString("TablesDlg/") + key).toByteArray().isEmpty()) << key;
}

}  // namespace
