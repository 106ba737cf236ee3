/*
 * Drives the tag dialogs through their widgets: TagsDlg moves a ZGK's tags between an available
 * list (tags1) and a chosen list (tags2) by buttons, keys, double-clicks and drag and drop, and
 * TagDlg renames one tag folder. Helpers read each list through its sort-filter proxy back to
 * source tags, select rows, and drag as the views would. After each dialog ends, the tests check
 * the tags' statuses: OK leaves the chosen tags Active, while Cancel, Escape and closing leave
 * them Available. Layout kept in QSettings is checked too.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "app_test_env.h"
#include "dialogs_helpers.h"
#include "event_loop_wait.h"
#include "leavesmodel.h"
#include "model/tags_folder.h"
#include "model/zgk.h"
#include "tagdlg.h"
#include "tagsdlg.h"

namespace {

using ostrel::Tag;

// A ZGK with its whole tag set; its first tag is already published.
struct Controller {
    // CreateTags fills the ZGK with its tag set; making tag 0 Active gives every session one tag
    // that stays published whatever the ending.
    Controller() {
        zgk.CreateTags();
        zgk.tag(0)->status_ = Tag::Active;
    }
    // Statuses in index order, for comparing the whole set at once.
    std::vector<Tag::Status> statuses() const {
        std::vector<Tag::Status> out;
        for (size_t i = 0; i < zgk.tags_count(); ++i)
            out.push_back(zgk.tag(i)->status_);
        return out;
    }
    ostrel::ZGK zgk;
};

// Relies on each list's model being a QSortFilterProxyModel; static_cast does not check it.
auto* proxy(QTreeView* view) {
    return static_cast<QSortFilterProxyModel*>(view->model());
}

// Maps each visible row of column 0 through the proxy to the source model, so the tags come out in
// the order the view shows them.
std::vector<Tag*> listed(QTreeView* view) {
    std::vector<Tag*> out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out.push_back(LeavesModel::tag(proxy(view)->mapToSource(view->model()->index(r, 0))));
    return out;
}

void select(QTreeView* view, std::vector<int> const& rows) {
    // Clearing first makes the selection exactly the given rows; the Rows flag selects whole rows.
    view->selectionModel()->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void select_all(QTreeView* view) {
    // Holds the indexes 0 to rowCount - 1; an empty list selects nothing.
    std::vector<int> rows(view->model()->rowCount());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    select(view, rows);
}

// Drags the given rows of one list and drops them on the other, as the views do.
void drag(QTreeView* from, std::vector<int> const& rows, QTreeView* onto) {
    // A row of -1, a column of -1 and an invalid parent drop onto the list as a whole rather than
    // onto a row. A failed ASSERT here returns only from this helper.
    QModelIndexList indexes;
    for (int r : rows)
        indexes << from->model()->index(r, 0);
    // The caller owns the QMimeData that mimeData returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(from->model()->mimeData(indexes));
    ASSERT_TRUE(onto->model()->dropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
}

void choose_type(TagsDlg& dlg, QString const& name) {
    // findText gives -1 when no item has that text; the ASSERT then ends only this helper, not the
    // calling test.
    int const i = dlg.ui_.type->findText(name);
    ASSERT_GE(i, 0) << name;
    dlg.ui_.type->setCurrentIndex(i);
}

// Tag 1 left Chosen shows in the right list at opening; the type box's items carry the codes 0, 1,
// 4 and 5 as item data, and OK turns tag 1 Active.
TEST(TagsDlgTest, ListsTheAvailableAndTheChosenTags) {
    Controller c;
    c.zgk.tag(1)->status_ = Tag::Chosen;  // left chosen by an earlier session
    TagsDlg dlg(nullptr, &c.zgk);
    EXPECT_EQ(dlg.windowTitle(), "Теги");
    EXPECT_EQ(dlg.ui_.ok->text(), "ОК");
    QStringList types;
    QList<int> codes;
    for (int i = 0; i < dlg.ui_.type->count(); ++i) {
        types << dlg.ui_.type->itemText(i);
        codes << dlg.ui_.type->itemData(i).toInt();
    }
    EXPECT_EQ(types, QStringList({"Все", "Входы", "Выходы", "Общие"}));
    EXPECT_EQ(codes, QList<int>({0, 1, 4, 5}));
    // Minus 2 because tag 0, already Active, and tag 1, Chosen, are both absent from the available
    // list.
    EXPECT_EQ(listed(dlg.ui_.tags1).size(), c.zgk.tags_count() - 2);
    EXPECT_EQ(listed(dlg.ui_.tags2), std::vector<Tag*>({c.zgk.tag(1)}));
    press(dlg.ui_.ok, false);
    EXPECT_EQ(c.zgk.tag(1)->status_, Tag::Active);
}

// The four ways a session ends; only Ok accepts the dialog.
enum class End { Ok, Cancel, Escape, Close };

struct Session {
    char const* what;
    std::function<void(TagsDlg&)> act;
    End end;
    // Which tags are published afterwards, besides the first one that already was.
    std::function<bool(Tag const&, size_t index)> published;
};

// Each session gets a fresh Controller and a shown dialog, runs its actions and ends one way; then
// each tag must be Active if published and Available otherwise.
TEST(TagsDlgTest, MovesChangeStatusesAndOkOrCancelSettlesThem) {
    Session const sessions[] = {
        {"open and cancel", [](TagsDlg&) {}, End::Cancel, [](Tag const&, size_t) { return false; }},
        {"open and OK", [](TagsDlg&) {}, End::Ok, [](Tag const&, size_t) { return false; }},
        {"chosen and closed by the title bar",
         [](TagsDlg& dlg) {
             select(dlg.ui_.tags1, {0});
             dlg.ui_.add->click();
         },
         End::Close, [](Tag const&, size_t) { return false; }},
        {"three chosen, one moved back, OK",
         [](TagsDlg& dlg) {
             // Left rows 0 to 2 are tags 1 to 3, since tag 0 is not listed; right row 1 is tag 2,
             // so sending it back leaves tags 1 and 3 published.
             select(dlg.ui_.tags1, {0, 1, 2});
             dlg.ui_.add->click();
             select(dlg.ui_.tags2, {1});
             dlg.ui_.del->click();
         },
         End::Ok, [](Tag const&, size_t i) { return i == 1 || i == 3; }},
        {"chosen by buttons and by drag, cancelled",
         [](TagsDlg& dlg) {
             select(dlg.ui_.tags1, {0, 1});
             dlg.ui_.add->click();
             // Two tags by button and three by drag; Escape discards all five.
             drag(dlg.ui_.tags1, {5, 6, 7}, dlg.ui_.tags2);
         },
         End::Escape, [](Tag const&, size_t) { return false; }},
        {"dragged there and back",
         [](TagsDlg& dlg) {
             // Tags 1 to 3 go right, and right row 0, tag 1, comes back, leaving tags 2 and 3.
             drag(dlg.ui_.tags1, {0, 1, 2}, dlg.ui_.tags2);
             drag(dlg.ui_.tags2, {0}, dlg.ui_.tags1);
         },
         End::Ok, [](Tag const&, size_t i) { return i == 2 || i == 3; }},
        {"outputs only under their filter",
         [](TagsDlg& dlg) {
             select(dlg.ui_.tags1, {0});  // an input
             dlg.ui_.add->click();
             choose_type(dlg, "Выходы");
             // Under the outputs filter, selecting all and adding moves every output, so the left
             // list empties.
             select_all(dlg.ui_.tags1);
             dlg.ui_.add->click();
             EXPECT_EQ(dlg.ui_.tags1->model()->rowCount(), 0);
             choose_type(dlg, "Общие");
             EXPECT_EQ(dlg.ui_.tags2->model()->rowCount(), 26);  // every chosen type
         },
         End::Ok, [](Tag const& t, size_t i) { return i == 1 || t.type_ == Tag::Output; }},
        {"a tag dropped under another type's filter is hidden until its type is shown",
         [](TagsDlg& dlg) {
             // Tag 1 goes right, then is dragged back while the left list shows only outputs: the
             // left count stays the same, the right list empties, and once all types are shown it
             // is first on the left again and Available.
             drag(dlg.ui_.tags1, {0}, dlg.ui_.tags2);
             choose_type(dlg, "Выходы");
             int const outputs = dlg.ui_.tags1->model()->rowCount();
             drag(dlg.ui_.tags2, {0}, dlg.ui_.tags1);
             EXPECT_EQ(dlg.ui_.tags1->model()->rowCount(), outputs);
             EXPECT_EQ(dlg.ui_.tags2->model()->rowCount(), 0);
             choose_type(dlg, "Все");
             EXPECT_EQ(LeavesModel::tag(
                           proxy(dlg.ui_.tags1)->mapToSource(dlg.ui_.tags1->model()->index(0, 0)))
                           ->status_,
                       Tag::Available);
         },
         End::Ok, [](Tag const&, size_t) { return false; }},
    };
    for (Session const& s : sessions) {
        SCOPED_TRACE(s.what);
        Controller c;
        {
            TagsDlg dlg(nullptr, &c.zgk);
            dlg.show();
            s.act(dlg);
            // Each branch ends the dialog a different way; afterwards it is hidden, and only Ok
            // gives Accepted.
            switch (s.end) {
                case End::Ok:
                    press(dlg.ui_.ok, false);
                    break;
                case End::Cancel:
                    press(dlg.ui_.cancel, false);
                    break;
                case End::Escape:
                    QTest::keyClick(&dlg, Qt::Key_Escape);
                    break;
                case End::Close:
                    dlg.close();
                    break;
            }
            EXPECT_FALSE(dlg.isVisible());
            EXPECT_EQ(dlg.result(), s.end == End::Ok ? QDialog::Accepted : QDialog::Rejected);
        }
        for (size_t i = 0; i < c.zgk.tags_count(); ++i) {
            Tag const& t = *c.zgk.tag(i);
            // Tag 0 counts as published in every session, whatever the session's own predicate
            // says.
            bool const published = i == 0 || s.published(t, i);
            EXPECT_EQ(t.status_, published ? Tag::Active : Tag::Available) << t.full_name();
        }
    }
}

TEST(TagsDlgTest, KeysDoubleClicksAndTheCurrentRow) {
    Controller c;
    TagsDlg dlg(nullptr, &c.zgk);
    dlg.show();
    // The window has to be active for the key clicks to reach the buttons' shortcuts.
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTreeView* left = dlg.ui_.tags1;
    QTreeView* right = dlg.ui_.tags2;
    int const available = left->model()->rowCount();

    left->setFocus();
    select(left, {0, 1});
    // Insert moves the two selected tags 1 and 2 right; the row that followed them moves up to row
    // 0 and becomes current.
    QTest::keyClick(left, Qt::Key_Insert);
    // A button's shortcut clicks it with a short animation.
    EXPECT_TRUE(wait_until([&] { return right->model()->rowCount() == 2; }, 5000));
    EXPECT_EQ(listed(right), std::vector<Tag*>({c.zgk.tag(1), c.zgk.tag(2)}));
    EXPECT_EQ(left->currentIndex().row(), 0);  // the row that followed the block

    // "Del" moves the right list's selection back, wherever the focus is.
    select(right, {0});
    // The key goes to the left list while the selection is in the right one.
    QTest::keyClick(left, Qt::Key_Delete);
    EXPECT_TRUE(wait_until([&] { return right->model()->rowCount() == 1; }, 5000));
    EXPECT_EQ(listed(right), std::vector<Tag*>({c.zgk.tag(2)}));

    // A click then a double-click on left row 3 moves that one tag right, taking the right list
    // from 1 to 2 rows.
    QRect const row = left->visualRect(left->model()->index(3, 0));
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(left->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(right->model()->rowCount(), 2);

    // Moving the last rows leaves the new last row current; moving every row leaves none.
    int const n = left->model()->rowCount();
    // Two tags in, one back and one double-clicked leaves the left list two rows short of its
    // opening count.
    EXPECT_EQ(n, available - 2);
    select(left, {n - 2, n - 1});
    dlg.ui_.add->click();
    // After the last two rows move, n - 3 is the new last row and stays current.
    EXPECT_EQ(left->currentIndex().row(), n - 3);
    select_all(right);
    dlg.ui_.del->click();
    EXPECT_EQ(right->model()->rowCount(), 0);
    EXPECT_FALSE(right->currentIndex().isValid());
    // Cancel undoes every move, so only tag 0 stays Active.
    press(dlg.ui_.cancel, false);
    std::vector<Tag::Status> settled(c.zgk.tags_count(), Tag::Available);
    settled[0] = Tag::Active;
    EXPECT_EQ(c.statuses(), settled);
}

TEST(TagsDlgTest, ASecondOpeningRemembersTheLayoutButIsCentredAgain) {
    // The group is removed first, so the keys read later can only come from this dialog.
    QSettings().remove("TagsDlg");
    Controller c;
    {
        TagsDlg dlg(nullptr, &c.zgk);
        dlg.show();
        dlg.resize(800, 600);
        dlg.move(3, 4);
        // Column 1's width of 123 is kept with the header state and comes back on the next
        // opening.
        dlg.ui_.tags2->header()->resizeSection(1, 123);
        press(dlg.ui_.cancel, false);
    }
    QSettings settings;
    settings.beginGroup("TagsDlg");
    for (char const* key : {"Geometry", "Tags1HeaderGeometry", "Tags1HeaderState",
                            "Tags2HeaderGeometry", "Tags2HeaderState"})
        EXPECT_FALSE(settings.value(key).toByteArray().isEmpty()) << key;
    TagsDlg again(nullptr, &c.zgk);
    EXPECT_EQ(again.size(), QSize(800, 600));
    QSize const screen = QGuiApplication::primaryScreen()->geometry().size();
    // Integer halves of a 1920 by 1080 screen would give (959 - 399, 539 - 299) = (560, 240): the
    // second opening is centred again, not put back at (3, 4).
    EXPECT_EQ(again.pos(),
              QPoint((screen.width() - 1) / 2 - 799 / 2, (screen.height() - 1) / 2 - 599 / 2));
    EXPECT_EQ(again.ui_.tags2->header()->sectionSize(1), 123);
    // Removed again so later tests start without this layout.
    QSettings().remove("TagsDlg");
}

// With a null controller the type box and both lists stay empty, and OK still accepts.
TEST(TagsDlgTest, WithoutAControllerNothingIsListed) {
    TagsDlg dlg(nullptr, nullptr);
    EXPECT_EQ(dlg.ui_.type->count(), 0);
    EXPECT_EQ(dlg.ui_.tags1->model()->rowCount(), 0);
    EXPECT_EQ(dlg.ui_.tags2->model()->rowCount(), 0);
    press(dlg.ui_.ok, false);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// The ZGK "Z" with its folders IN-01 ... and "Y", whose first folder is called "Custom".
struct TwoControllers {
    // Both controllers get the full tag set; renaming Y's IN-01 to "Custom" gives a name that is
    // used only in another controller.
    TwoControllers() {
        z.set_name("Z");
        z.CreateTags();
        y.set_name("Y");
        y.CreateTags();
        y.find_child("IN-01")->set_name("Custom");
    }
    ostrel::ZGK z;
    ostrel::ZGK y;
};

// Each case renames Z's IN-01 through the dialog. An accepted name renames the folder and updates
// its two tags' folder_ and full names; a refused one shows the case's error and keeps the dialog
// open. Only another folder's name in the same controller and an empty name are refused; blanks, a
// change of case and another controller's name are accepted.
TEST(TagDlgTest, RenamesAFolderWithItsTags) {
    struct Case {
        char const* what;
        QString text;
        QString error;  // empty when accepted
    };
    Case const cases[] = {
        {"a new name", "Вход 1", ""},
        {"unchanged", "IN-01", ""},
        {"a folder name of another controller", "Custom", ""},
        {"differs only in case", "in-02", ""},
        {"blanks", "  ", ""},
        {"another folder's name", "IN-02", "Ошибка|Тип 'IN-02' уже задан."},
        {"empty", "", "Ошибка|Поле Имя должно быть задано."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TwoControllers plant;
        auto* folder = dynamic_cast<ostrel::TagsFolder*>(plant.z.find_child("IN-01"));
        ASSERT_NE(folder, nullptr);
        std::vector<Tag*> const tags = folder->tags();
        ASSERT_EQ(tags.size(), 2u);
        std::vector<Tag*> const others =
            dynamic_cast<ostrel::TagsFolder*>(plant.z.find_child("IN-02"))->tags();

        TagDlg dlg(nullptr, folder);
        EXPECT_EQ(dlg.windowTitle(), "Тег");
        EXPECT_EQ(dlg.ui_.name->text(), "IN-01");
        dlg.show();
        dlg.ui_.name->setText(c.text);
        bool const refused = !c.error.isEmpty();
        // press is told whether the OK is refused, and the text it returns must match the case's
        // error, which is empty when the name is accepted.
        EXPECT_EQ(press(dlg.ui_.ok, refused), c.error);
        EXPECT_EQ(dlg.isVisible(), refused);
        std::string const expected = refused ? "IN-01" : c.text.toStdString();
        EXPECT_EQ(folder->name(), expected);
        // The new name finds the same folder object, and its tag list holds the same pointers in
        // the same order.
        EXPECT_EQ(plant.z.find_child(expected), folder);
        EXPECT_EQ(folder->tags(), tags);
        for (Tag* t : tags) {
            EXPECT_EQ(t->folder_, expected);
            EXPECT_EQ(t->full_name(), "Z." + expected + "." + t->name());
        }
        // The other folder's tags, and Y's "Custom" folder, are left untouched.
        for (Tag* t : others)
            EXPECT_EQ(t->folder_, "IN-02");
        EXPECT_NE(plant.y.find_child("Custom"), nullptr);
    }
}

// Text edited and then cancelled leaves the folder's name and tag 0's folder_ as they were.
TEST(TagDlgTest, CancelRenamesNothing) {
    TwoControllers plant;
    ostrel::UNode* folder = plant.z.find_child("IN-01");
    TagDlg dlg(nullptr, folder);
    dlg.show();
    dlg.ui_.name->setText("Other");
    press(dlg.ui_.cancel, false);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(folder->name(), "IN-01");
    EXPECT_EQ(plant.z.tag(0)->folder_, "IN-01");
}

}  // namespace
