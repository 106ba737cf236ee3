// Tables and memory cells of the 300 family on a scripted controller.

#include <gtest/gtest.h>

#include "line300.h"

namespace {

using ostrel::Tag;
namespace status = opcua::status;

// Keeps only the requests whose command byte, the one after the address, is 0xF5, so that table
// checks ignore the bitmap, group, clock and memory queries of the same cycle; each request must
// hold at least two bytes.
std::vector<Bytes> table_requests(ScriptedTransmitter const& tx) {
    std::vector<Bytes> out;
    for (Bytes const& r : tx.requests())
        if (r[1] == 0xF5)
            out.push_back(r);
    return out;
}

TEST(Ostrel300Tables, CreateTablesTagsKeepsPublishedCells) {
    Line300 f;
    f.device->CreateTablesTags({{1, 20}});
    f.activate(6, 1, 3)->status_ = Tag::Active;
    f.activate(6, 1, 4);
    f.find(6, 1, 5)->status_ = Tag::Chosen;
    size_t const before = f.device->tags_count();
    // The rebuild appends 10 + 3 = 13 tags and leaves the 20 old slots as null entries instead of
    // removing them. Active cells 3 and 4 keep their status; cell 5, only Chosen, goes back to
    // Available.
    f.device->CreateTablesTags({{1, 10}, {2, 3}});
    EXPECT_EQ(f.device->tags_count(), before + 13);
    size_t empty = 0;
    for (size_t i = 0; i < f.device->tags_count(); ++i)
        empty += f.device->tag(i) == nullptr;
    EXPECT_EQ(empty, 20u);
    EXPECT_EQ(f.device->GetTables(), (std::map<unsigned, unsigned>{{1, 10}, {2, 3}}));
    for (unsigned n = 1; n <= 10; ++n)
        EXPECT_EQ(f.find(6, 1, n)->status_, n == 3 || n == 4 ? Tag::Active : Tag::Available) << n;
    // Each table after the first adds 256 to its cells' numbers, and cells count from 1, so cell 2
    // of table 2 is 258.
    Tag const* cell = f.find(6, 1, 256 + 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->name(), "CELL-002-CV");
    EXPECT_EQ(cell->folder_, "TABLE-002");
    EXPECT_EQ(cell->description_, "Текущее значение 002");
}

// Cells are asked in blocks of at most 64, with zero-based first and last index in request bytes 3
// and 4: 150 cells give 0–63, 64–127 and 128–149.
TEST(Ostrel300Tables, BlocksOfSixtyFour) {
    struct Case {
        unsigned cells;
        std::vector<Bytes> requests;
    } const cases[] = {
        {150, {{1, 0xF5, 2, 0, 63}, {1, 0xF5, 2, 64, 127}, {1, 0xF5, 2, 128, 149}}},
        {64, {{1, 0xF5, 2, 0, 63}}},
        {65, {{1, 0xF5, 2, 0, 63}, {1, 0xF5, 2, 64, 64}}},
        {256,
         {{1, 0xF5, 2, 0, 63},
          {1, 0xF5, 2, 64, 127},
          {1, 0xF5, 2, 128, 191},
          {1, 0xF5, 2, 192, 255}}},
    };
    for (auto const& c : cases) {
        Line300 f;
        f.device->CreateTablesTags({{3, c.cells}});
        Tag* last = f.activate(6, 1, 2 * 256 + c.cells);
        f.start();
        f.device->Update();
        EXPECT_EQ(table_requests(*f.main), c.requests) << c.cells;
        EXPECT_EQ(code(last), 0u);
        // The scripted controller answers 2000 plus the zero-based index, so the last cell reading
        // 2000 + cells − 1 shows the decoder placed the final record of the final block.
        EXPECT_EQ(last->value_.getValue().getScalar<float>(), 2000.0f + c.cells - 1);
    }
}

TEST(Ostrel300Tables, UnknownTableAndRefusedBlocks) {
    Line300 f;
    f.device->CreateTablesTags({{1, 100}, {2, 100}, {3, 10}});
    Tag* t1 = f.find(6, 1, 1);
    Tag* t1b = f.find(6, 1, 70);  // second block of table 1
    Tag* t2 = f.find(6, 1, 256 + 1);
    Tag* t3 = f.find(6, 1, 512 + 1);
    f.start();
    // Before any block was answered, the cells are out of service.
    std::list<Tag*> cells{t1, t1b, t2, t3};
    // With no block answered yet, even a Good pass leaves the cells BadOutOfService.
    f.device->UpdateTables(cells, status::Good);
    for (Tag* t : cells)
        EXPECT_EQ(code(t), status::BadOutOfService.get());

    f.device->Update();
    for (Tag* t : cells)
        ASSERT_EQ(code(t), 0u);
    // Table 2 is unknown, table 1's second block comes one byte short, table 3 answers [x, y].
    f.handlers[0xF5] = [](Bytes const& r) -> std::optional<Bytes> {
        // Request byte 2 is the table number less one: 1 asks table 2, refused with '?', and 2
        // asks table 3.
        if (r[2] == 1)
            return Bytes{0xF5, '?'};
        if (r[2] == 2)
            return Bytes{0xF5, 0};
        Bytes a{0xF5, r[2], r[3], r[4]};
        for (unsigned c = r[3]; c <= r[4]; ++c)
            put_float(a, 5.0f);
        if (r[3] == 64)
            a.pop_back();
        return a;
    };
    f.main->clear();
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 0u);
    // Table 1's 100 cells take two blocks, and neither the short block nor the refused tables stop
    // the later requests or fail the cycle: error_count_ stays 0.
    EXPECT_EQ(
        table_requests(*f.main),
        (std::vector<Bytes>{
            {1, 0xF5, 0, 0, 63}, {1, 0xF5, 0, 64, 99}, {1, 0xF5, 1, 0, 63}, {1, 0xF5, 2, 0, 9}}));
    EXPECT_EQ(code(t1), 0u);
    EXPECT_EQ(t1->value_.getValue().getScalar<float>(), 5.0f);
    EXPECT_EQ(code(t1b), status::BadCommunicationError.get());  // no old value kept Good
    EXPECT_FALSE(t1b->value_.hasValue());
    // A table the controller does not know is out of service rather than a link failure.
    EXPECT_EQ(code(t2), status::BadOutOfService.get());
    EXPECT_FALSE(t2->value_.hasValue());
    EXPECT_EQ(code(t3), status::BadCommunicationError.get());  // [0xF5, 0] is ignored
}

TEST(Ostrel300Tables, RemovedTableIsNoLongerPolled) {
    Line300 f;
    f.device->CreateTablesTags({{1, 10}, {2, 10}});
    f.start();
    f.device->Update();
    ASSERT_EQ(table_requests(*f.main).size(), 2u);
    // Table 2 is now the only table and goes out with byte 1 in the next cycle, while table 1's
    // stored values are dropped.
    f.device->CreateTablesTags({{2, 10}});
    f.start();
    f.main->clear();
    f.device->Update();
    EXPECT_EQ(table_requests(*f.main), (std::vector<Bytes>{{1, 0xF5, 1, 0, 9}}));
    EXPECT_EQ(f.device->table_values_.count(1), 0u);
}

TEST(Ostrel300Tables, FailedTablePassIsBad) {
    Line300 f;
    f.device->CreateTablesTags({{1, 10}});
    Tag* cell = f.find(6, 1, 1);
    f.start();
    f.device->Update();
    ASSERT_EQ(code(cell), 0u);
    // A table block with no answer at all, unlike a refused one, fails the cycle and marks its
    // cells BadCommunicationError.
    f.handlers[0xF5] = [](Bytes const&) { return std::nullopt; };
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 1u);
    EXPECT_EQ(code(cell), status::BadCommunicationError.get());
}

TEST(Ostrel300Memory, Bitmap) {
    struct Case {
        char const* name;
        Bytes answer;
        bool ok;
        // cell -> value, or nullopt for none: BadOutOfService beyond the controller's count
        std::vector<std::pair<unsigned, std::optional<uint8_t>>> cells;
        uint32_t status = 0;
    };
    // The answer is 0x99, a two-byte count with its low byte first, then one bit per cell, lowest
    // bit first: byte 0 = 0x01 sets cell 1, byte 1 = 0x01 sets cell 9, byte 24 = 0x80 sets cell
    // 200.
    Bytes full{0x99, 200, 0};
    for (int i = 0; i < 25; ++i)
        full.push_back(i == 0 ? 0x01 : i == 1 ? 0x01 : i == 24 ? 0x80 : 0x00);
    // A count of 12 covers bytes 0xFF and the low half of 0x0F, so cells 1–12 are set and cell 13
    // onward is beyond the count.
    Bytes twelve{0x99, 12, 0, 0xFF, 0x0F, 0xFF, 0xFF};
    // A count of 65535 against two bitmap bytes is cut to the 16 cells the reply holds.
    Bytes huge{0x99, 0xFF, 0xFF, 0xFF, 0xFF};  // more bits than cells and than the reply holds
    Case const cases[] = {
        {"full", full, true, {{1, 1}, {2, 0}, {9, 1}, {10, 0}, {200, 1}, {199, 0}}},
        {"twelve bits", twelve, true, {{1, 1}, {12, 1}, {13, std::nullopt}, {200, std::nullopt}}},
        {"cut to the reply", huge, true, {{16, 1}, {17, std::nullopt}}},
        {"unknown", {0x99, '?'}, true, {{1, std::nullopt}}, status::BadNotSupported.get()},
        {"other two bytes", {0x99, 0}, false, {}},
        {"wrong command", {0x98, 0, 0}, false, {}},
        {"one byte", {0x99}, false, {}},
    };
    for (auto const& c : cases) {
        Line300 f;
        for (unsigned n : {1u, 2u, 9u, 10u, 12u, 13u, 16u, 17u, 199u, 200u})
            f.activate(8, 1, n);
        f.handlers[0x99] = [&c](Bytes const&) { return c.answer; };
        f.start();
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, c.ok ? 0u : 1u) << c.name;
        for (auto const& [n, v] : c.cells) {
            Tag const* t = f.find(8, 1, n);
            EXPECT_EQ(t->value_.hasValue(), v.has_value()) << c.name << " cell " << n;
            if (v) {
                EXPECT_EQ(t->value_.getValue().getScalar<uint8_t>(), *v) << c.name << " " << n;
            }
            // The expected status is Good wherever a value is read, otherwise the case's own
            // status, otherwise BadOutOfService.
            EXPECT_EQ(code(t), v          ? 0u
                               : c.status ? c.status
                                          : status::BadOutOfService.get())
                << c.name << " cell " << n;
        }
    }
}

// With no memory cell activated, the cycle sends no 0x99 request at all.
TEST(Ostrel300Memory, NotQueriedWithoutPublishedCells) {
    Line300 f;
    f.start();
    f.device->Update();
    for (Bytes const& r : f.main->requests())
        EXPECT_NE(r[1], 0x99);
}

}  // namespace
