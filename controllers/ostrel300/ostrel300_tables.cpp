// Tables of floating-point cells and the non-volatile memory bitmap of the 300 family.

#include <algorithm>
#include <cstring>
#include <set>

#include "controllers/ostrel300/ostrel300.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

// Table cells are numbered 1..65280: 255 tables of 256 cells.
constexpr unsigned kTables = 255;
constexpr unsigned kTableCells = 256;
constexpr uint8_t kUnknown = 0x3F;  // '?': the controller lacks what was asked

}  // namespace

// Number 257 is table 2, cell 1; number 256 is table 1, cell 256.
std::optional<Ostrel300::TableCell> Ostrel300::TablePlace(unsigned number) {
    if (number < 1 || number > kTables * kTableCells)
        return std::nullopt;
    return TableCell{(number - 1) / kTableCells + 1, (number - 1) % kTableCells + 1};
}

// For each table, the cell of the last table tag in tag order, which need not be the highest.
std::map<unsigned, unsigned> Ostrel300::GetTables() const {
    std::map<unsigned, unsigned> tables;
    for (size_t i = 0; i < tags_count(); ++i) {
        Tag const* t = tag(i);
        if (!t || t->type_ != Tag::TableCell)
            continue;
        if (std::optional<TableCell> const p = TablePlace(t->number_))
            tables[p->table] = p->cell;
    }
    return tables;
}

// Table tags are rebuilt from scratch; a cell that was active before keeps its active state.
void Ostrel300::CreateTablesTags(std::map<unsigned, unsigned> const& tables) {
    std::set<unsigned> active;
    for (size_t i = 0; i < tags_count(); ++i) {
        Tag const* t = tag(i);
        if (!t || t->type_ != Tag::TableCell)
            continue;
        if (t->status_ == Tag::Active)
            active.insert(t->number_);
        remove_tag(i);
    }
    for (auto const& [table, count] : tables) {
        if (table < 1 || table > kTables)
            continue;
        // At most 256 cells per table, named "001", "002", … under a "TABLE-NNN" group.
        for (unsigned cell = 1; cell <= std::min(count, kTableCells); ++cell) {
            unsigned const n = (table - 1) * kTableCells + cell;
            CreateTags(O300TableTags, n, s_fmt("%03u", cell),
                       active.count(n) ? Tag::Active : Tag::Available, "",
                       s_fmt("TABLE-%03u", table));
        }
    }
}

bool Ostrel300::UpdateTables(std::list<Tag*>& tags) {
    // Each table is read in blocks of at most kTableBlock cells, and every cell's read flag is
    // cleared first.
    for (auto& [table, values] : table_values_) {
        std::vector<bool>& read = table_read_[table];
        read.assign(values.size(), false);
        for (size_t first = 0; first < values.size(); first += kTableBlock) {
            size_t const count = std::min<size_t>(kTableBlock, values.size() - first);
            // Address, command, zero-based table, then the first and last zero-based cell of the
            // block.
            std::vector<uint8_t> a{RequestAddress(), CMD_GET_TABLE, static_cast<uint8_t>(table - 1),
                                   static_cast<uint8_t>(first),
                                   static_cast<uint8_t>(first + count - 1)};
            if (!Exchange(InternalTransmitter(), a))
                return false;
            // A two-byte '?' answer means the table does not exist, and the rest of it is not
            // asked for; any other two-byte answer skips only this block.
            if (a.size() == 2) {
                if (a[1] != kUnknown)
                    continue;
                table_valid_[table] = false;
                break;
            }
            // A full answer has four header bytes and then four bytes per cell.
            if (a.size() < 4 + 4 * count || a[0] != CMD_GET_TABLE)
                continue;  // the block's cells are published without their old values
            table_valid_[table] = true;
            std::memcpy(values.data() + first, a.data() + 4, 4 * count);
            std::fill_n(read.begin() + static_cast<std::ptrdiff_t>(first), count, true);
        }
    }
    // The cycle counts as read even when some blocks were not; each cell's status is decided
    // below.
    UpdateTables(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

void Ostrel300::UpdateTables(std::list<Tag*>& tags, opcua::StatusCode status) {
    // Bad for a number outside the tables, BadOutOfService for a table not known to be valid or a
    // cell past its values, and BadCommunicationError for a cell not read this pass.
    PublishEach(tags, status, [this](Tag* tag) {
        std::optional<TableCell> const p = TablePlace(tag->number_);
        if (!p)
            return with_status({}, opcua::status::Bad);
        auto const valid = table_valid_.find(p->table);
        auto const values = table_values_.find(p->table);
        if (valid == table_valid_.end() || !valid->second || values == table_values_.end() ||
            p->cell > values->second.size())
            return with_status({}, opcua::status::BadOutOfService);
        std::vector<bool> const& read = table_read_[p->table];
        if (p->cell > read.size() || !read[p->cell - 1])
            return with_status({}, opcua::status::BadCommunicationError);
        opcua::DataValue dv = opcua::DataValue::fromScalar(values->second[p->cell - 1]);
        dv.setStatus(opcua::status::Good);
        return dv;
    });
}

bool Ostrel300::UpdateMemory(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_ALGMEM);
    if (!Exchange(InternalTransmitter(), a))
        return false;
    // An echo followed by '?' means the controller has no such memory: BadNotSupported, counted as
    // a successful exchange.
    if (a.size() == 2) {
        if (a[0] != CMD_GET_ALGMEM || a[1] != kUnknown)
            return false;
        UpdateMemory(tags, {}, 0, opcua::status::BadNotSupported);
        error_count_ = 0;
        return true;
    }
    if (a.size() < 3 || a[0] != CMD_GET_ALGMEM)
        return false;
    // The count of sent bits, low byte first: a[1] = 0x10 and a[2] = 0x01 give 272.
    size_t const sent = a[1] | static_cast<size_t>(a[2]) << 8;
    std::vector<uint8_t> bitmap((static_cast<size_t>(alg_memory_count()) + 7) / 8, 0);
    // Every byte that holds a sent bit, no more than the bitmap and the reply hold.
    size_t const bytes = std::min({(sent + 7) / 8, bitmap.size(), a.size() - 3});
    std::copy_n(a.begin() + 3, bytes, bitmap.begin());
    UpdateMemory(tags, bitmap, std::min(sent, 8 * bytes), opcua::status::Good);
    error_count_ = 0;
    return true;
}

void Ostrel300::UpdateMemory(std::list<Tag*>& tags, std::vector<uint8_t> const& bitmap, size_t bits,
                             opcua::StatusCode status) {
    size_t const cells = static_cast<size_t>(alg_memory_count());
    PublishEach(tags, status, [&](Tag* tag) {
        // Zero-based bit index; a number of 0 is caught by the test below.
        size_t const b = tag->number_ - size_t{1};
        if (tag->number_ < 1 || b >= cells)
            return with_status({}, opcua::status::BadConfigurationError);
        // A cell beyond the count the controller gives is one it does not have: no value,
        // rather than 0.
        if (b >= bits || b / 8 >= bitmap.size())
            return with_status({}, opcua::status::BadOutOfService);
        opcua::DataValue dv =
            opcua::DataValue::fromScalar(static_cast<uint8_t>(bitmap[b / 8] >> (b % 8) & 1));
        dv.setStatus(opcua::status::Good);
        return dv;
    });
}

}  // namespace ostrel
