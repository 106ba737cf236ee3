/*
 * Implements the base controller shared by every model: the table of tag-kind names, the data
 * source and the OPC UA value callbacks built on it, route settings loaded from and saved to a
 * "Device" XML element, tags made from layout rows and filed under folders, the sorting of tags
 * into polling lists, and point checks derived from the layout. set_layout must run before
 * CreateTags and SplitTags, because NamesPoint and HasPoint read the runs it builds. SplitTags
 * asks NamesPoint for each tag and hands the accepted ones to BindItem, which appends them to the
 * polling lists. ClearItems empties those lists before a new split. GetIdx turns a point number
 * into a buffer cell, and models override it.
 */
#include "model/device.h"

#include <algorithm>
#include <pugixml.hpp>
#include <string>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "model/device_data_source.h"
#include "model/tags_folder.h"
#include "model/text_format.h"
#include "model/xml_number.h"
#include "opcua/datetime.h"

namespace ostrel {

namespace {

// Built once, on the first call. keep_tags_types copies texts from this map, and a code that is
// missing here makes at() throw std::out_of_range.
std::map<Tag::Type, std::string> const& all_tags_types_names() {
    static std::map<Tag::Type, std::string> const names = {
        {Tag::All, "Все"},
        {Tag::Input, "Входы"},
        {Tag::Calc, "Расчетные параметры"},
        {Tag::Regulator, "Регуляторы"},
        {Tag::Output, "Выходы"},
        {Tag::General, "Общие"},
        {Tag::TableCell, "Таблицы"},
        {Tag::Accounting, "Хозучетные параметры"},
        {Tag::MemoryCell, "Энергонезависимые ячейки"},
    };
    return names;
}

}  // namespace

Device::Device() : data_source_(std::make_unique<DeviceDataSource>(this)) {
    // This is the default set of kinds. A model's constructor can call keep_tags_types again to
    // replace it.
    keep_tags_types({0, 1, 2, 3, 4, 5});
    // Serves the data source's value. When the client asks for a source timestamp and the value
    // has none, it is stamped with the current time. Returns the value's own status, or Good when
    // it has none.
    read_callback_ = [this](opcua::NodeId const& id, opcua::DataValue& out,
                            opcua::NumericRange const*, bool sourceTimestamp) {
        out = data_source_->read(id);
        if (sourceTimestamp && !out.hasSourceTimestamp())
            out.setSourceTimestamp(opcua::DateTime::now());
        return out.hasStatus() ? out.getStatus() : opcua::status::Good;
    };
    write_callback_ = [this](opcua::NodeId const& id, opcua::DataValue const& in,
                             opcua::NumericRange const*) { return data_source_->write(id, in); };
}

// Both callbacks capture this and reach data_source_. They are emptied before the data source is
// destroyed, so that neither still leads to it.
Device::~Device() {
    read_callback_ = nullptr;
    write_callback_ = nullptr;
    data_source_.reset();
}

void Device::keep_tags_types(std::initializer_list<int> codes) {
    // Cleared first, so that the result holds exactly the given codes and no earlier ones.
    tags_types_names_.clear();
    for (int code : codes) {
        auto const t = static_cast<Tag::Type>(code);
        tags_types_names_[t] = all_tags_types_names().at(t);
    }
}

// ---- XML ----------------------------------------------------------------------------------

namespace {

// Applies `set` with the base-10 value of the attribute when it is present.
template <class F>
void read_int(pugi::xml_node const& e, char const* name, F set) {
    if (pugi::xml_attribute a = e.attribute(name))
        set(xml_long(a.value()));
}

uint8_t low_byte(long v) {
    // Keeps the low eight bits: 257 becomes 1 and -1 becomes 255.
    return static_cast<uint8_t>(static_cast<unsigned long>(v));
}

std::string suffixed(char const* name, int i) {
    // For example, ("ReserveType", 2) gives "ReserveType_2".
    return std::string(name) + "_" + std::to_string(i);
}

}  // namespace

int Device::ReadType(pugi::xml_node const& element) {
    return xml_int32(element.attribute("Type").value());
}

// An attribute that is absent leaves its setting as it was.
void Device::Load(pugi::xml_node const& element) {
    UNode::Load(element);
    RouteSettings& r = route_settings_;
    // "Type" was read by the factory that made this controller.
    read_int(element, "Address", [&r](long v) { r.address = low_byte(v); });
    if (pugi::xml_attribute a = element.attribute("EthernetName"))
        r.ethernet_name = a.value();
    read_int(element, "ErrorTryCount", [this](long v) {
        // Clamped to 1..kMaxErrorTryCount: 0 becomes 1 and 100 becomes 60.
        error_try_count_ = static_cast<int>(std::clamp<long>(v, 1, kMaxErrorTryCount));
    });
    read_int(element, "IsReserve", [&r](long v) { r.is_reserve = v != 0; });
    read_int(element, "UseReservePingTimeout",
             [&r](long v) { r.use_reserve_ping_timeout = v != 0; });
    read_int(element, "ReservePingTimeout", [&r](long v) { r.reserve_ping_timeout = low32(v); });

    if (pugi::xml_attribute count = element.attribute("ReserveCount")) {
        // Clamped to 0..kMaxReserves so that reserves[i] stays within the array. Reserves past the
        // count keep their earlier contents.
        r.reserve_count =
            static_cast<int>(std::clamp<long>(xml_long(count.value()), 0, kMaxReserves));
        for (int i = 0; i < r.reserve_count; ++i) {
            ReserveChannel& route = r.reserves[i];
            read_int(element, suffixed("ReserveType", i + 1).c_str(),
                     [&route](long v) { route.type = low32(v); });
            if (pugi::xml_attribute a = element.attribute(suffixed("ReserveName", i + 1).c_str()))
                route.name = a.value();
            read_int(element, suffixed("ReserveAddress", i + 1).c_str(),
                     [&route](long v) { route.address = low_byte(v); });
        }
    } else {
        // Older files carry one reserve route without suffixes.
        r.reserve_count = 1;
        // The three unsuffixed attributes are read whether or not they are present.
        r.reserves[0].type = xml_int32(element.attribute("ReserveType").value());
        r.reserves[0].name = element.attribute("ReserveName").value();
        r.reserves[0].address = low_byte(xml_long(element.attribute("ReserveAddress").value()));
    }
    read_int(element, "LoggingEnabled", [&r](long v) { r.logging_enabled = v != 0; });
}

void Device::Save(pugi::xml_node& element) {
    UNode::Save(element);
    RouteSettings const& r = route_settings_;
    // Type is written here, although Load leaves reading it to the factory.
    element.append_attribute("Type").set_value(static_cast<int>(type_));
    element.append_attribute("Address").set_value(static_cast<unsigned>(r.address));
    element.append_attribute("EthernetName").set_value(r.ethernet_name.c_str());
    element.append_attribute("ErrorTryCount").set_value(static_cast<unsigned>(error_try_count_));
    element.append_attribute("IsReserve").set_value(r.is_reserve ? 1 : 0);
    element.append_attribute("UseReservePingTimeout").set_value(r.use_reserve_ping_timeout ? 1 : 0);
    element.append_attribute("ReservePingTimeout")
        .set_value(static_cast<unsigned>(r.reserve_ping_timeout));
    element.append_attribute("ReserveCount").set_value(static_cast<unsigned>(r.reserve_count));
    // ReserveCount is saved as stored, but the loop is clamped so that it never indexes past the
    // array.
    int const n = std::clamp(r.reserve_count, 0, kMaxReserves);
    for (int i = 0; i < n; ++i) {
        ReserveChannel const& route = r.reserves[i];
        element.append_attribute(suffixed("ReserveType", i + 1).c_str()).set_value(route.type);
        element.append_attribute(suffixed("ReserveName", i + 1).c_str())
            .set_value(route.name.c_str());
        element.append_attribute(suffixed("ReserveAddress", i + 1).c_str())
            .set_value(static_cast<unsigned>(route.address));
    }
    element.append_attribute("LoggingEnabled").set_value(r.logging_enabled ? 1 : 0);
}

bool Device::ImportConfig(pugi::xml_document const&, bool) {
    // The base model imports nothing.
    return false;
}

// ---- tags ---------------------------------------------------------------------------------

Tag* Device::tag(size_t i) const {
    return i < tags_.size() ? tags_[i].get() : nullptr;
}

void Device::remove_tag(size_t i) {
    // Only the slot is emptied, so the indexes held in folders_ keep pointing at the same tags.
    // tag() returns null for an emptied slot, and SplitTags and SetTagsStatus skip it.
    if (i < tags_.size())
        tags_[i].reset();
}

void Device::add_tag(std::unique_ptr<Tag> tag) {
    if (!tag)
        return;
    // Copied before the move, since the tag itself goes into tags_.
    std::string const folder = tag->folder_;
    tag->set_parent(this);
    tags_.push_back(std::move(tag));
    size_t const idx = tags_.size() - 1;
    if (folder.empty())
        return;
    // Each folder name gets one child node. Later tags of that folder only add their index.
    if (!find_child(folder)) {
        auto* f = new TagsFolder(this);
        f->set_name(folder);
        add_child(f);
    }
    folders_[folder].push_back(idx);
}

// Moves the index entry only. The folder child node and the tags' own folder_ fields are left
// unchanged.
bool Device::RenameFolder(std::string const& from, std::string const& to) {
    auto const it = folders_.find(from);
    if (it == folders_.end() || folders_.count(to))
        return false;
    std::vector<size_t> entry = std::move(it->second);
    folders_.erase(it);
    folders_.emplace(to, std::move(entry));
    return true;
}

void Device::CreateTags(TagItems const& rows, unsigned number, std::string const& name,
                        Tag::Status status, std::string const& descrArg,
                        std::string const& folderArg) {
    // Only the rows' own texts act as templates; the point text, which may come from a file or
    // an import, is only ever substituted.
    std::string const point = name.empty() ? std::to_string(number) : name;
    for (TagItem const& row : rows) {
        std::string const tagName =
            row.name.find('%') != std::string::npos ? fill_template(row.name, point) : row.name;
        std::string folder;
        // Folder precedence: the caller's folder, then the row's folder template, then the tag's
        // own name. A row with neither therefore files each tag under a folder named after itself.
        if (!folderArg.empty())
            folder = folderArg;
        else if (!row.folder.empty())
            folder = fill_template(row.folder, point);
        else
            folder = tagName;
        // descrArg, when given, replaces the point text in description templates only.
        std::string const description =
            row.description.find('%') != std::string::npos
                ? fill_template(row.description, descrArg.empty() ? point : descrArg)
                : row.description;
        add_tag(std::make_unique<Tag>(row.type, row.variable, row.data_type, row.access_level,
                                      number, folder, tagName, description, status));
    }
}

void Device::CreateTags() {
    for (TagLayout::Point const& p : layout_.points())
        CreateTags(*p.rows, p.number, p.name, Tag::Available, p.descr, "");
}

void Device::SetTagsStatus(Tag::Status from, Tag::Status to,
                           std::function<bool(Tag const&)> filter) {
    size_t const n = tags_count();
    for (size_t i = 0; i < n; ++i) {
        Tag* t = tag(i);
        // A null filter matches every tag.
        if (t && t->status_ == from && (!filter || filter(*t)))
            t->status_ = to;
    }
}

void Device::BindItem(Tag* tag) {
    if (!tag)
        return;
    // Regulator and General tags go to their lists by kind, whatever their variable. Every other
    // kind is sorted by variable.
    if (tag->type_ == Tag::Regulator) {
        regulator_tags_.push_back(tag);
        return;
    }
    if (tag->type_ == Tag::General) {
        general_tags_.push_back(tag);
        return;
    }
    switch (tag->variable_) {
        case 0:
        case 2:
        case 3:
        case 4:
            state_tags_.push_back(tag);
            break;
        case 1:
            value_tags_.push_back(tag);
            break;
        case 5:
            avg_tags_.push_back(tag);
            break;
        case 6:
            logic_tags_.push_back(tag);
            break;
        // Any other variable lands in no list and is never polled. NamesPoint lets no such
        // variable through for Input, Calc or Output.
        default:
            break;
    }
}

void Device::BindNodeTag(opcua::NodeId const& id, Tag* tag) {
    data_source_->bind_tag(id, tag);
}

void Device::SplitTags() {
    // A tag that names no point is never polled (it would be published from another point's
    // data, or stay waiting for a value forever): it reads BadConfigurationError from the start.
    tags_without_point_.clear();
    // The polling lists are appended to, not cleared here. ClearItems has to run before a repeated
    // split.
    size_t const n = tags_count();
    for (size_t i = 0; i < n; ++i) {
        Tag* t = tag(i);
        if (!t)
            continue;
        if (NamesPoint(*t))
            BindItem(t);
        else
            tags_without_point_.push_back(t);
    }
    PublishStatus(tags_without_point_, opcua::status::BadConfigurationError);
}

bool Device::NamesPoint(Tag const& tag) const {
    // All, and any kind this model does not keep in its name table, names no point.
    if (tag.type_ == Tag::All || tags_types_names_.count(tag.type_) == 0)
        return false;
    // A controller without a layout (a test's) takes any number.
    if (!layout_.points().empty()) {
        auto const span = std::find_if(spans_.begin(), spans_.end(),
                                       [&tag](PointRange const& s) { return s.type == tag.type_; });
        // With a span of 1..5 for the tag's kind, numbers 0 and 6 are refused.
        if (span == spans_.end() || tag.number_ < span->first || tag.number_ > span->last)
            return false;
    }
    // The variables the shared pipeline files and publishes for each kind.
    int const v = tag.variable_;
    switch (tag.type_) {
        case Tag::Input:
        case Tag::Calc:
        case Tag::Output:
            return v >= 0 && v <= 6;
        case Tag::Regulator:
            return v >= 0 && v <= 16;
        case Tag::General:
            // The controller's own points, number 1 in every layout: their poll looks at no
            // number, so any other would be published as the controller's.
            return tag.number_ == 1;
        // Kinds not listed above take any variable.
        default:
            return true;
    }
}

bool Device::HasPoint(Tag const& tag) const {
    // A linear scan of the runs that set_layout merged.
    for (PointRange const& r : points_)
        if (r.type == tag.type_ && r.variable == tag.variable_ && tag.number_ >= r.first &&
            tag.number_ <= r.last)
            return true;
    return false;
}

void Device::set_layout(TagLayout layout) {
    layout_ = std::move(layout);
    // One entry per row of each point: (kind, variable, number).
    std::vector<std::tuple<Tag::Type, int, unsigned>> made;
    for (TagLayout::Point const& p : layout_.points())
        for (TagItem const& row : *p.rows)
            made.emplace_back(static_cast<Tag::Type>(row.type), row.variable, p.number);
    // Sorting by kind first makes each kind's entries contiguous, so spans_ gets one entry per
    // kind.
    std::sort(made.begin(), made.end());
    points_.clear();
    spans_.clear();
    for (auto const& [type, variable, n] : made) {
        PointRange* const r = points_.empty() ? nullptr : &points_.back();
        // Numbers 1, 2, 3, 3 and 5 of one kind and variable give the runs 1..3 and 5..5. The
        // repeated 3 is absorbed, since 3 <= 3 + 1. The span of that kind is 1..5.
        if (r && r->type == type && r->variable == variable && n <= r->last + 1)
            r->last = std::max(r->last, n);
        else
            points_.push_back({type, variable, n, n});
        PointRange* const s = spans_.empty() ? nullptr : &spans_.back();
        if (s && s->type == type) {
            s->first = std::min(s->first, n);
            s->last = std::max(s->last, n);
        } else
            spans_.push_back({type, 0, n, n});
    }
}

void Device::ClearItems() {
    state_tags_.clear();
    value_tags_.clear();
    avg_tags_.clear();
    logic_tags_.clear();
    regulator_tags_.clear();
    general_tags_.clear();
}

unsigned Device::GetIdx(Tag::Type, int, unsigned number) const {
    // Number 1 maps to cell 0. Number 0 wraps around to the largest unsigned value.
    return number - 1;
}

unsigned Device::GetTagIdx(Tag const* tag) const {
    return GetIdx(tag->type_, tag->variable_, tag->number_);
}

// ---- model recognition and naming -----------------------------------------------------------

bool Device::AnnouncesModel(std::vector<uint8_t> const& answer) const {
    DeviceChannel const* const channel = PollingChannel();
    // False while no channel polls this controller.
    return channel && channel->announced_model(answer) == static_cast<int>(type_);
}

void Device::IncName() {
    if (!parent_)
        return;
    size_t count = 0;
    size_t const n = parent_->children_count();
    // Counts the siblings of the same dynamic type, this one included when it is already a child.
    for (size_t i = 0; i < n; ++i) {
        UNode const* c = parent_->child(i);
        if (c && typeid(*c) == typeid(*this))
            ++count;
    }
    // A deletion can make the count repeat a name still in use: take the next free number.
    std::string const base = name();
    // If the third controller of a model is named "X", it becomes "X_3", or "X_4" when a sibling
    // already has "X_3". The current name is the base, so a name that is already suffixed gets a
    // second suffix.
    while (parent_->sibling_has_name(this, base + "_" + std::to_string(count)))
        ++count;
    set_name(base + "_" + std::to_string(count));
}

}  // namespace ostrel
