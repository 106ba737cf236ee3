#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMimeData>
#include <QToolTip>
#include <QTreeView>

#include "app_test_env.h"
#include "config_fixture.h"
#include "event_loop_wait.h"
#include "itemtooltipdelegate.h"
#include "leavesmodel.h"
#include "leavesproxymodel.h"
#include "modal_script.h"
#include "model/device.h"
#include "model/tags_folder.h"
#include "model_check.h"
#include "server_root.h"
#include "tagsmimedata.h"

namespace {

// One controller seen through the two lists of the tag chooser: available (status 0, with the
// type filter) and chosen (status 2).
struct Lists {
    Lists()
        : available(nullptr),
          chosen(nullptr),
          available_proxy(nullptr, ostrel::Tag::Available),
          chosen_proxy(nullptr, ostrel::Tag::Chosen) {
        build_sample(root);
        for (auto [model, proxy] :
             {std::pair{&available, &available_proxy}, std::pair{&chosen, &chosen_proxy}}) {
            model->set_proxy_model(proxy);
            proxy->setSourceModel(model);
            model->reset(device());
        }
    }
    ostrel::Device* device() { return first_device(root); }

    ostrel::OpcUAServer root;
    LeavesModel available, chosen;
    LeavesProxyModel available_proxy, chosen_proxy;
};

}  // namespace

TEST(LeavesModel, CellsOfATag) {
    Lists l;
    ModelCheck check(&l.available);
    LeavesProxyModel published(nullptr, ostrel::Tag::Active);
    published.setSourceModel(&l.available);
    ASSERT_EQ(published.rowCount(), 5);
    QStringList cells;
    for (int c = 0; c < 5; ++c)
        cells << published.index(1, c).data().toString();
    EXPECT_EQ(cells, QStringList({"IN-01", "CV", "Текущее значение входа 01", "Чтение",
                                  "Merovan.Line.ZGK.IN-01.CV"}));
    EXPECT_FALSE(published.index(1, 1).data(Qt::ToolTipRole).isValid());
}

TEST(LeavesModel, HeadersAndAccessRights) {
    LeavesModel model(nullptr);
    QStringList headers;
    for (int s = 0; s < 5; ++s)
        headers << model.headerData(s, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Объект", "Имя", "Описание", "Права доступа", "Полное Имя"}));
    EXPECT_EQ(model.headerData(5, Qt::Horizontal), QVariant(6));  // the toolkit's default
    EXPECT_EQ(model.headerData(0, Qt::Vertical), QVariant(1));
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    struct Case {
        uint8_t level;
        char const* text;
    } const cases[] = {{0, ""}, {1, "Чтение"}, {2, "Запись"}, {3, "Чтение / Запись"}, {4, ""}};
    for (auto const& c : cases)
        EXPECT_EQ(LeavesModel::GetAccessRightsString(c.level).toStdString(), c.text)
            << int(c.level);
}

TEST(LeavesModel, ControllerRowsAreItsSlotsEmptyOnesHidden) {
    Lists l;
    ModelCheck check(&l.available);
    size_t const slot_count = l.device()->tags_count();
    int const shown = l.available_proxy.rowCount();
    ASSERT_EQ(l.device()->tag(4)->status_, ostrel::Tag::Available);
    l.device()->remove_tag(4);
    l.available.reset(l.device());
    EXPECT_EQ(l.available.rowCount(), int(slot_count));
    EXPECT_EQ(LeavesModel::tag(l.available.index(4, 0)), nullptr);
    EXPECT_FALSE(l.available.index(4, 1).data().isValid());
    EXPECT_NE(LeavesModel::tag(l.available.index(5, 0)), nullptr);
    EXPECT_EQ(l.available_proxy.rowCount(), shown - 1);

    l.available.reset(nullptr);
    EXPECT_EQ(l.available.rowCount(), 0);
    EXPECT_FALSE(l.available.index(0, 0).isValid());
}

TEST(LeavesModel, FolderRowsAreItsLiveTags) {
    Lists l;
    LeavesModel model(nullptr);
    ModelCheck check(&model);
    model.reset(l.device()->find_child("IN-02"));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 1).data().toString(), "STATUS");
    EXPECT_EQ(model.index(1, 4).data().toString(), "Merovan.Line.ZGK.IN-02.CV");
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

TEST(LeavesModel, TypeFilterOfTheAvailableList) {
    Lists l;
    auto count_of_type = [&](int type) {
        int n = 0;
        for (size_t i = 0; i < l.device()->tags_count(); ++i) {
            ostrel::Tag* t = l.device()->tag(i);
            n += t && t->status_ == ostrel::Tag::Available && (type == 0 || t->type_ == type);
        }
        return n;
    };
    for (int type : {int(ostrel::Tag::Output), int(ostrel::Tag::Input), 0}) {
        l.available_proxy.type_ = type;
        l.available_proxy.invalidate();
        EXPECT_EQ(l.available_proxy.rowCount(), count_of_type(type)) << type;
    }
}

TEST(LeavesModel, UpdateStatusMovesRowsAndPicksTheNextCurrent) {
    struct Case {
        char const* name;
        QList<int> rows;
        int current;  // -1: none
    } const cases[] = {
        {"last two of five", {3, 4}, 2},
        {"first", {0}, 0},
        {"middle, listed out of order", {2, 1}, 2},  // the first listed, not the lowest
        {"all", {0, 1, 2, 3, 4}, -1},
        {"none", {}, 0},
    };
    for (auto const& c : cases) {
        Lists l;
        LeavesProxyModel published(nullptr, ostrel::Tag::Active);
        published.setSourceModel(&l.available);
        ASSERT_EQ(published.rowCount(), 5);
        QModelIndexList rows;
        for (int r : c.rows)
            rows << published.index(r, 0);
        QModelIndex const next = published.update_status(rows, ostrel::Tag::Available);
        EXPECT_EQ(published.rowCount(), 5 - c.rows.size()) << c.name;
        EXPECT_EQ(next.isValid() ? next.row() : -1, c.current) << c.name;
    }
}

TEST(LeavesModel, DragCarriesOneTagPerCell) {
    Lists l;
    QModelIndexList cells;
    for (int c = 0; c < 5; ++c)
        cells << l.available.index(0, c);
    cells << QModelIndex();
    std::unique_ptr<QMimeData> data(l.available.mimeData(cells));
    auto* tags = qobject_cast<TagsMimeData*>(data.get());
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->source_proxy_, &l.available_proxy);
    EXPECT_EQ(tags->tags_.size(), 5);
    EXPECT_EQ(tags->text(), "text/plain");
    EXPECT_EQ(l.available.mimeTypes(), QStringList({"text/plain"}));
    EXPECT_EQ(l.available.supportedDropActions(), Qt::MoveAction);
    EXPECT_EQ(l.available.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    EXPECT_TRUE(l.available.flags(cells[0]) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(l.available.flags(cells[0]) & Qt::ItemIsEditable);
}

TEST(LeavesModel, DropGivesTheTargetListsStatus) {
    Lists l;
    int const available = l.available_proxy.rowCount();
    QModelIndexList cells;
    for (int r : {0, 1})
        for (int c = 0; c < 5; ++c)
            cells << l.available_proxy.mapToSource(l.available_proxy.index(r, c));
    std::unique_ptr<QMimeData> data(l.available.mimeData(cells));

    // Back on the list it came from: nothing changes.
    EXPECT_TRUE(l.available.dropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    EXPECT_EQ(l.available_proxy.rowCount(), available);

    EXPECT_TRUE(l.chosen.dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    EXPECT_EQ(l.chosen_proxy.rowCount(), 2);
    EXPECT_EQ(l.available_proxy.rowCount(), available - 2);
    for (ostrel::Tag* t : qobject_cast<TagsMimeData*>(data.get())->tags_)
        EXPECT_EQ(t->status_, ostrel::Tag::Chosen);
}

TEST(LeavesModel, ForeignDropsAreRefused) {
    Lists l;
    QMimeData text;
    text.setText("text/plain");
    EXPECT_FALSE(l.chosen.dropMimeData(&text, Qt::MoveAction, -1, -1, QModelIndex()));

    LeavesModel without_proxy(nullptr);
    without_proxy.reset(l.device());
    std::unique_ptr<QMimeData> data(l.available.mimeData({l.available.index(0, 0)}));
    EXPECT_FALSE(without_proxy.dropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    EXPECT_EQ(l.chosen_proxy.rowCount(), 0);
}

TEST(ItemToolTipDelegate, ShowsTheWholeTextOfACutOffCellOnly) {
    Lists l;
    LeavesProxyModel published(nullptr, ostrel::Tag::Active);
    published.setSourceModel(&l.available);
    QTreeView view;
    view.setModel(&published);
    auto* delegate = new ItemToolTipDelegate(&view);
    view.setItemDelegate(delegate);
    view.resize(600, 300);
    view.show();
    QModelIndex const cell = published.index(1, LeavesModel::DescriptionColumn);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    auto ask = [&] {
        QRect const rect = view.visualRect(cell);
        QHelpEvent event(QEvent::ToolTip, rect.center(),
                         view.viewport()->mapToGlobal(rect.center()));
        return delegate->helpEvent(&event, &view, option, cell);
    };
    view.setColumnWidth(LeavesModel::DescriptionColumn, 1000);
    EXPECT_TRUE(ask());
    EXPECT_EQ(QToolTip::text(), QString()) << "a wide cell shows no tooltip";
    view.setColumnWidth(LeavesModel::DescriptionColumn, 20);
    EXPECT_TRUE(ask());
    EXPECT_EQ(QToolTip::text(), QString("Текущее значение входа 01"));
    EXPECT_TRUE(QToolTip::isVisible());
    view.setColumnWidth(LeavesModel::DescriptionColumn, 1000);
    EXPECT_TRUE(ask());
    EXPECT_TRUE(wait_until([] { return !QToolTip::isVisible(); })) << "the showing tip is hidden";
    QHelpEvent other(QEvent::WhatsThis, QPoint(), QPoint());
    EXPECT_FALSE(delegate->helpEvent(nullptr, &view, option, cell));
    EXPECT_FALSE(delegate->helpEvent(&other, nullptr, option, cell));
}
