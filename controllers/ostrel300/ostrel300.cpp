#include "controllers/ostrel300/ostrel300.h"

#include <iterator>

#include "controllers/ostrel300/node_monitor.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;
template <class T>
T at_or(std::vector<T> const& v, size_t i, T fallback) {
    return i < v.size() ? v[i] : fallback;
}

}  // namespace

TagItems const Ostrel300::O300InputTags = {
    {1, 0, DT::UInt16, R, "%s", "STATUS", "Статус входа %s"},
    {1, 1, DT::Float, R, "%s", "CV", "Текущее значение входа %s"},
};
TagItems const Ostrel300::O300OutputTags = {
    {4, 0, DT::UInt16, R, "%s", "STATUS", "Статус выхода %s"},
    {4, 1, DT::Float, RW, "%s", "CV", "Текущее значение выхода %s"},
};
TagItems const Ostrel300::O300GeneralTags = {
    {5, 6, DT::Byte, R, "COMMON", "CUR-CHAN-NUM", "Номер активного канала обмена"},
    {5, 4, DT::Byte, R, "COMMON", "LOCKS-ENABLED", "Состояние разрешения блокировок"},
    {5, 3, DT::Byte, R, "COMMON", "DUB-STATUS", "Статус дублированных процессорных модулей"},
    {5, 7, DT::UInt16, R, "COMMON", "SYS-STATUS", "Состояние Контроллера и системных ошибок"},
    {5, 8, DT::DateTime, R, "COMMON", "SYS-DATETIME", "Системные дата и время Контроллера"},
};
TagItems const Ostrel300::O300TableTags = {
    {6, 1, DT::Float, RW, "%s", "CELL-%s-CV", "Текущее значение %s"},
};
// "Kо"/"Kп" begin with a Latin K; the "спец. алгоритма" rows are all Cyrillic.
TagItems const Ostrel300::O300RegulatorTags = {
    {3, 0, DT::Byte, R, "REG-%s", "CONF", "Конфигурация регулятора %s"},
    {3, 1, DT::Byte, RW, "REG-%s", "MODE", "Режим регулятора %s"},
    {3, 2, DT::Float, RW, "REG-%s", "TASK", "Задание регулятора %s"},
    {3, 3, DT::Float, RW, "REG-%s", "VALVE", "Процент открытия клапана регулятора %s"},
    {3, 16, DT::Float, RW, "REG-%s", "VALVE-CL", "Процент закрытия клапана регулятора %s"},
    {3, 4, DT::Byte, RW, "REG-%s", "GRP", "Группа коэфф. регулятора %s"},
    {3, 5, DT::Float, RW, "REG-%s", "Ko", "K\u043e регулятора %s"},
    {3, 6, DT::Float, RW, "REG-%s", "Kp", "K\u043f регулятора %s"},
    {3, 7, DT::Float, RW, "REG-%s", "Ti", "Ти регулятора %s"},
    {3, 8, DT::Float, RW, "REG-%s", "Td", "Тд регулятора %s"},
    {3, 9, DT::Byte, RW, "REG-%s", "Tf", "Тф регулятора %s"},
    {3, 10, DT::Byte, RW, "REG-%s", "Alg", "Тип спец. алг. регулятора %s"},
    {3, 11, DT::Float, RW, "REG-%s", "AlgKo", "\u041a\u043e спец. алгоритма регулятора %s"},
    {3, 12, DT::Float, RW, "REG-%s", "AlgKp", "\u041a\u043f спец. алгоритма регулятора %s"},
    {3, 13, DT::Float, RW, "REG-%s", "AlgTi", "Ти спец. алгоритма регулятора %s"},
    {3, 14, DT::Float, RW, "REG-%s", "AlgD1", "Д1 спец. алгоритма регулятора %s"},
    {3, 15, DT::Float, RW, "REG-%s", "AlgD2", "Д2 спец. алгоритма регулятора %s"},
};
TagItems const Ostrel300::O300MemoryTags = {
    {8, 1, DT::Byte, RW, "MEMORY", "CELL-%s-CV", "Текущее значение ячейки %s"},
};

Ostrel300::Ostrel300() {
    set_name("Ostrel300_547");
    type_ = Type::Ostrel300;
    keep_tags_types({0, 1, 3, 4, 5, 6, 8});
    set_layout(Layout(alg_memory_count()));
}

Ostrel300::~Ostrel300() {
    // The route monitor may still call into the controller: it goes first, while the data
    // source and the tags it could reach are whole.
    node_monitor_.reset();
}

TagLayout Ostrel300::Layout(int memory_cells) {
    TagLayout layout;
    AddChannels(layout, O300InputTags, 0, kInputs);
    for (unsigned r = 1; r <= kRegulators; ++r) {
        std::string const def = s_fmt("%03u", r);
        layout.add(O300RegulatorTags, r, def, def);
    }
    AddChannels(layout, O300OutputTags, kInputs, kChannels);
    layout.add(O300GeneralTags, 1);
    for (int n = 1; n <= memory_cells; ++n)
        layout.add(O300MemoryTags, static_cast<unsigned>(n), s_fmt("%03d", n));
    return layout;
}

void Ostrel300::CreateTags(std::vector<Tag::Status> const& channelStatuses,
                           std::vector<Tag::Status> const& regulatorStatuses,
                           std::unordered_map<std::string, std::string> const& names) {
    for (TagLayout::Point const& p : layout().points()) {
        Tag::Status status = Tag::Available;
        if (p.kind == Tag::Input || p.kind == Tag::Output)
            status = at_or(channelStatuses, ChannelIndex(p.kind, p.number), Tag::Available);
        else if (p.kind == Tag::Regulator)
            status = at_or(regulatorStatuses, p.number - 1, Tag::Available);
        std::string const key = PointKey(p);
        auto const named = key.empty() ? names.end() : names.find(key);
        CreateTags(*p.rows, p.number, named != names.end() ? named->second : p.name, status,
                   p.descr, "");
    }
}

std::string Ostrel300::PointKey(TagLayout::Point const& p) {
    if (p.kind == Tag::Input || p.kind == Tag::Output)
        return ChannelKey(ChannelIndex(p.kind, p.number));
    return p.kind == Tag::Regulator ? s_fmt("REG%u", p.number) : std::string();
}

void Ostrel300::PostLoad() {
    // Configurations saved before some general tags existed get them, as available tags.
    for (TagItem const& row : O300GeneralTags) {
        bool found = false;
        for (size_t i = 0; i < tags_count() && !found; ++i) {
            Tag const* t = tag(i);
            found = t && t->type_ == Tag::General && t->variable_ == row.variable;
        }
        if (!found)
            CreateTags(TagItems{row}, 1, "", Tag::Available, "", "");
    }
}

bool Ostrel300::InRange(Tag const* tag) const {
    unsigned const n = tag->number_;
    switch (tag->type_) {
        case Tag::Regulator:
            return n >= 1 && n <= kRegulators;
        case Tag::MemoryCell:
            return n >= 1 && n <= static_cast<unsigned>(alg_memory_count());
        case Tag::TableCell:
            return TablePlace(n).has_value();
        default:
            return InChannelRange(tag);
    }
}

unsigned Ostrel300::GetGroupIdx(Tag const* tag) const {
    if (tag->type_ == Tag::Regulator)
        return InRange(tag) ? (tag->number_ - 1) / 5 : kNoGroup;
    return Ostrel300Core::GetGroupIdx(tag);
}

bool Ostrel300::IsRegGroupEnabled(unsigned k) const {
    return k < kRegulatorGroups && (groups_enabled_[20 + k / 8].load() >> (k % 8) & 1) != 0;
}

bool Ostrel300::HasValidMemoryTags() const {
    for (Tag const* t : memory_tags_)
        if (t->status_ == Tag::Active)
            return true;
    return false;
}

bool Ostrel300::NamesPoint(Tag const& tag) const {
    // Tables are configured, not laid out: every cell of every table.
    if (tag.type_ == Tag::TableCell)
        return tags_types_names_.count(Tag::TableCell) && tag.variable_ == 1 &&
               TablePlace(tag.number_).has_value();
    if (!Ostrel300Core::NamesPoint(tag) || !InRange(&tag))
        return false;
    // The general points and the memory cells take the variables their layout rows give.
    if (tag.type_ == Tag::General || tag.type_ == Tag::MemoryCell)
        return HasPoint(tag);
    return true;
}

bool Ostrel300::HasPoint(Tag const& tag) const {
    if (tag.type_ == Tag::TableCell)
        return tag.variable_ == 1 && TablePlace(tag.number_).has_value();
    return Ostrel300Core::HasPoint(tag);
}

void Ostrel300::BindItem(Tag* tag) {
    // A number outside its kind is never polled: it would index past the group bitmap.
    if (!tag || !InRange(tag))
        return;
    switch (tag->type_) {
        case Tag::Input:
        case Tag::Output:
        case Tag::General:
            Ostrel300Core::BindItem(tag);
            break;
        case Tag::Regulator:
            regulator_group_tags_[GetGroupIdx(tag)].push_back(tag);
            break;
        case Tag::TableCell:
            table_tags_.push_back(tag);
            break;
        case Tag::MemoryCell:
            memory_tags_.push_back(tag);
            break;
        default:
            break;
    }
}

void Ostrel300::ClearItems() {
    Ostrel300Core::ClearItems();
    regulator_group_tags_.clear();
    table_tags_.clear();
    memory_tags_.clear();
    // The tables as the tags now give them: one walk per start rather than one per tag, and a
    // table the configurator removed is no longer read.
    std::map<unsigned, unsigned> const tables = GetTables();
    for (auto it = table_values_.begin(); it != table_values_.end();)
        it = tables.count(it->first) ? std::next(it) : table_values_.erase(it);
    for (auto it = table_valid_.begin(); it != table_valid_.end();)
        it = tables.count(it->first) ? std::next(it) : table_valid_.erase(it);
    table_read_.clear();
    for (auto const& [table, cells] : tables) {
        table_values_[table].resize(cells, 0.0f);
        table_read_[table].assign(cells, false);
    }
}

}  // namespace ostrel
