#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "controllers/ostrel300/ostrel300_core.h"

namespace ostrel {

class NodeMonitor;

// The 300-series controller: 1680 channels in 160 groups of four kinds (DI, AI, DO, AO), 100
// regulators in 20 groups, tables and non-volatile memory cells, polled with its own commands.
class Ostrel300 : public Ostrel300Core {
public:
#pragma pack(push, 1)
    // One regulator as a group answer carries it and a write takes it (little-endian).
    struct Reg300 {
        float task, valve, ko, kp, ti, td, alg_ko, alg_kp, alg_ti, alg_d1, alg_d2;
        uint8_t conf, mode, grp, tf, alg;
        uint8_t padding[3];
    };
#pragma pack(pop)

    // The family's own commands.
    static constexpr uint8_t CMD_SET_ALGMEM = 0x9A;
    static constexpr uint8_t CMD_SET_REGULATOR = 0xF0;
    static constexpr uint8_t CMD_SET_TABLE = 0xF4;

    // Variables of the general tags.
    static constexpr int kVariableDubStatus = 3;
    static constexpr int kVariableLocks = 4;
    static constexpr int kVariableReserveNumber = 6;
    static constexpr int kVariableSysStatus = 7;
    static constexpr int kVariableSysDateTime = 8;

    static constexpr unsigned kRegulators = 100;
    static constexpr unsigned kRegulatorGroups = 20;
    static constexpr unsigned kTableBlock = 64;  // cells per table request

    Ostrel300();
    ~Ostrel300() override;

    // Gives a configuration saved before some general tags existed the ones it lacks.
    void PostLoad();
    bool ImportConfig(pugi::xml_document const& doc, bool importNames) override;
    using Device::CreateTags;
    bool NamesPoint(Tag const& tag) const override;
    void ClearItems() override;
    bool Start() override;
    void Stop() override;
    opcua::StatusCode Write(Tag* tag, opcua::Variant const& value) override;
    virtual int alg_memory_count() const {
        return 200;
    }

    // Failed cycles tolerated before every tag is marked bad: more with reserve routes, since
    // a switch of route costs cycles of its own.
    unsigned O300_UPDATE_ERRORS() const {
        return 3 * (route_settings().is_reserve ? 1U : 0U) + 1;
    }

    // The whole tag set of the layout; statuses by global channel index and by regulator
    // number - 1 (missing entries give 0), point names by key ("DI1.1", "REG1").
    void CreateTags(std::vector<Tag::Status> const& channelStatuses,
                    std::vector<Tag::Status> const& regulatorStatuses,
                    std::unordered_map<std::string, std::string> const& names);
    // The key an imported name is given by: "DI1.1" for a channel, "REG1" for a regulator;
    // empty for the general and memory tags, whose names are fixed.
    static std::string PointKey(TagLayout::Point const& point);

    // Channel group 0..159 of an input or output, regulator group 0..19 of a regulator; kNoGroup
    // for a number outside its kind (a hand-edited or imported file may hold any).
    unsigned GetGroupIdx(Tag const* tag) const;
    bool IsRegGroupEnabled(unsigned group) const;
    bool HasValidMemoryTags() const;

    // Poll cycle queries: false when the exchange failed or the answer was refused, and nothing
    // is published then. The publish forms put `status` on every tag when it is not Good. The
    // group bitmap answer always gives Good.
    bool UpdateGroupsStates(opcua::StatusCode& status) override;
    bool UpdateRegulators(TagMap& map, unsigned group);
    void UpdateRegulators(TagMap& map, unsigned group, std::vector<Reg300> const& records,
                          opcua::StatusCode status);
    bool UpdateCpuState(std::list<Tag*>& tags);
    void UpdateReserveNumber(Tag* tag);
    bool UpdateSystemDateTime(Tag* tag);
    // The controller time for SYS-DATETIME, nothing when the clock gave none. A clock that
    // leaves both requests unanswered rests: it is asked again, one try, every
    // kClockRest + 1 readings, so that it costs a cycle at most that one try meanwhile.
    std::optional<opcua::DateTime> ReadClock();
    static constexpr unsigned kClockRest = 9;

    // Tables: table number -> cell count, as the table-cell tags give it.
    std::map<unsigned, unsigned> GetTables() const;
    // Replaces every table-cell tag by cells 1..count of each table; a cell published before
    // stays published. Only while the server is stopped.
    void CreateTablesTags(std::map<unsigned, unsigned> const& tables);
    bool UpdateTables(std::list<Tag*>& tags);
    void UpdateTables(std::list<Tag*>& tags, opcua::StatusCode status);
    bool UpdateMemory(std::list<Tag*>& tags);
    // `bits` is how many cells the bitmap covers; the others are published Bad.
    void UpdateMemory(std::list<Tag*>& tags, std::vector<uint8_t> const& bitmap, size_t bits,
                      opcua::StatusCode status);

    // Writes: Good only when the controller acknowledged.
    opcua::StatusCode WriteOutput(unsigned group, Tag* tag, opcua::Variant const& value);
    opcua::StatusCode WriteTable(Tag* tag, opcua::Variant const& value);
    opcua::StatusCode WriteMemory(Tag* tag, opcua::Variant const& value);

    static TagItems const O300InputTags, O300OutputTags, O300GeneralTags, O300TableTags,
        O300RegulatorTags, O300MemoryTags;

protected:
    void BindItem(Tag* tag) override;
    // Every cell of every table is a point (tables are configured, not laid out); the rest as
    // laid out.
    bool HasPoint(Tag const& tag) const override;
    bool Ping() override;
    unsigned FailedCyclesLimit() const override {
        return O300_UPDATE_ERRORS();
    }
    void Read(Tag* tag) override;
    unsigned reserve_tags_count() const override {
        return 5064;
    }
    using Device::UpdateGenerals;
    bool UpdateGenerals(std::list<Tag*>& tags) override;
    void UpdateGenerals(std::list<Tag*>& tags, opcua::StatusCode status) override;
    opcua::StatusCode WriteRegulator(Tag* tag, opcua::Variant const& value) override;
    using Device::UpdateRegulators;

    // Inputs 1..960, regulators 1..100, outputs 1..720, the general tags and `memory_cells`
    // memory cells.
    static TagLayout Layout(int memory_cells);
    // Where a table cell lies: table 1..255, cell 1..256; nothing for a number outside.
    struct TableCell {
        unsigned table, cell;
    };
    static std::optional<TableCell> TablePlace(unsigned number);
    // Regulator groups, general data, tables and memory cells.
    void PollRest() override;
    void PublishRest(opcua::StatusCode status) override;
    // Numbers within their kind: inputs 1..960, outputs 1..720, regulators 1..100.
    bool InRange(Tag const* tag) const;

    TagMap regulator_group_tags_;
    std::list<Tag*> table_tags_;
    std::map<unsigned, bool> table_valid_;
    std::map<unsigned, std::vector<float>> table_values_;
    // Per table, the cells whose block was answered in the last pass.
    std::map<unsigned, std::vector<bool>> table_read_;
    std::list<Tag*> memory_tags_;
    // Supervises the main and reserve routes while the channel runs (made by Start, ended by
    // Stop); destroyed first of all, since its checks call into the controller.
    std::unique_ptr<NodeMonitor> node_monitor_;

private:
    // The clock's rest (polling thread only): readings left without a request, whether it went
    // unanswered, and which request the next one-try reading asks.
    unsigned clock_rest_ = 0;
    bool clock_unanswered_ = false;
    bool clock_ask_new_ = true;
};

static_assert(sizeof(Ostrel300::Reg300) == 52, "regulator record is 52 bytes on the wire");

}  // namespace ostrel
