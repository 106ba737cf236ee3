#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/device_channel.h"
#include "model/device_route.h"
#include "model/tag.h"
#include "model/tag_item.h"
#include "model/tag_layout.h"
#include "model/unode.h"
#include "opcua/datavalue.h"
#include "opcua/datetime.h"
#include "opcua/nodeid.h"
#include "opcua/statuscode.h"

namespace pugi {
class xml_document;
}

namespace opcua {
class NumericRange;
class Variant;
}  // namespace opcua

namespace ostrel {

class DeviceDataSource;
class Transmitter;

// Base class of every controller model: route settings, tags and their folder index, polling
// lists, data buffers, and the data source that serves tag values to OPC UA.
//
// The public members are what the program calls: the configurator (app/) edits the settings and
// the tag set; the runtime (runtime/) loads and saves a controller, builds the address space from
// its tags and callbacks, and polls it from its channel's thread (ClearItems, SplitTags, Start,
// Update, CountFailedCycle, Stop); a client's write comes through the data source (Write). At the
// end, marked, the few that tests, tools and the 300's route monitor use besides. What a model
// overrides or calls to make its pipeline is protected.
class Device : public UNode {
public:
    // Model code stored in the configuration file; controllers/device_models.h has the table of
    // models by code.
    enum class Type : int32_t {
        ZGK = 0,
        Ostrel9 = 1,
        Ostrel9N = 2,
        Ostrel9WD = 3,
        Ostrel4L = 4,
        Ostrel4LL = 5,
        Ostrel4TL = 6,
        Ostrel4TLN = 7,
        Ostrel4WLN = 8,
        Ostrel7M = 9,
        Ostrel7ML = 10,
        Ostrel7LL = 11,
        Ostrel7_2M = 12,
        Ostrel7_2ML = 13,
        Ostrel7_2LL = 14,
        Ostrel7_2MW = 15,
        Ostrel300 = 16,
        Ostrel300Panel = 17,
        OstrelTavra = 18,
        OstrelTavra_IP = 19,
        Ostrel5ML = 20,
        Ostrel5L = 21,
        Ostrel5TL = 22,
        Ostrel9MN = 23,
        OstrelDravoD = 24,
        OstrelEF_L = 25,
        OstrelEF_ML = 26,
        Ostrel300_563 = 27,
        Ostrel7_3 = 28,
    };

    // One reserve route: its line (a DeviceChannel::Type: Serial, or Ethernet), device path or
    // IP address, bus address.
    struct ReserveChannel {
        int type = 0;
        std::string name;
        uint8_t address = 0;
    };

#pragma pack(push, 1)
    // Regulator record as the controllers send and take it (little-endian).
    struct Reg {
        uint8_t conf;
        uint8_t mode;
        float task;
        float valve;
        uint8_t grp;
        float ko;
        float kp;
        float ti;
        float td;
        uint8_t tf;
    };
    // Special-algorithm record that follows a regulator record.
    struct RegAlg {
        uint8_t alg;
        float alg_ko;
        float alg_kp;
        float alg_ti;
        float alg_d1;
        float alg_d2;
    };
#pragma pack(pop)

    using ReadCallback = std::function<opcua::StatusCode(opcua::NodeId const&, opcua::DataValue&,
                                                         opcua::NumericRange const*, bool)>;
    using WriteCallback = std::function<opcua::StatusCode(
        opcua::NodeId const&, opcua::DataValue const&, opcua::NumericRange const*)>;

    static constexpr int kMaxReserves = 3;
    static constexpr int kMaxErrorTryCount = 60;

    // Command bytes of the shared controller command set.
    static constexpr uint8_t CMD_SET_TIME = 0x03;
    static constexpr uint8_t CMD_ACK = 0x10;
    static constexpr uint8_t CMD_SET_OUT = 0x12;
    static constexpr uint8_t CMD_GET_TIME = 0x83;
    static constexpr uint8_t CMD_GET_STATES = 0x84;
    static constexpr uint8_t CMD_GET_VERSION = 0x86;
    static constexpr uint8_t CMD_GET_CPU_STATE = 0x87;
    static constexpr uint8_t CMD_GET_EXTERNALS = 0x88;
    static constexpr uint8_t CMD_NEW_GET_TIME = 0x89;
    static constexpr uint8_t CMD_GET_ALL_ANALOG_VALUES = 0x91;
    static constexpr uint8_t CMD_GET_ALGMEM = 0x99;
    static constexpr uint8_t CMD_READ_LOGIC = 0xA3;
    static constexpr uint8_t CMD_GET_AVG = 0xB0;
    static constexpr uint8_t CMD_WRITE_LOGIC = 0xC3;
    static constexpr uint8_t CMD_GET_REG_COEF = 0xF2;
    static constexpr uint8_t CMD_GET_TABLE = 0xF5;

    Device();
    ~Device() override;

    std::string GetXmlElement() const override {
        return "Device";
    }
    void Load(pugi::xml_node const& element) override;
    void Save(pugi::xml_node& element) override;

    virtual bool ImportConfig(pugi::xml_document const& doc, bool keep);
    virtual std::map<Tag::Type, std::string> GetTagsTypesNames() const {
        return tags_types_names_;
    }
    // The whole tag set of the model's layout, every tag available.
    virtual void CreateTags();
    virtual void CreateTags(TagItems const& rows, unsigned number, std::string const& name,
                            Tag::Status status, std::string const& descrArg,
                            std::string const& folderArg);
    virtual void SetTagsStatus(Tag::Status from, Tag::Status to,
                               std::function<bool(Tag const&)> filter);
    // Whether `tag` names a point of this model: one of its kinds, a variable of that kind and a
    // number within the first and last its layout gives the kind (the numbers between may be
    // points without tags). A hand-edited file may hold any.
    virtual bool NamesPoint(Tag const& tag) const;
    // The tags the last SplitTags found naming no point: never polled, published
    // BadConfigurationError.
    std::list<Tag*> const& tags_without_point() const {
        return tags_without_point_;
    }
    virtual void BindNodeTag(opcua::NodeId const& id, Tag* tag);
    virtual void SplitTags();
    virtual void ClearItems();
    // One poll cycle: the rest test, then PollCycle; a failed cycle is counted.
    virtual void Update();
    // Counts a poll cycle that failed: once more than FailedCyclesLimit() cycles failed in a row,
    // PublishAll(BadCommunicationError), and the next Update begins the rest. The channel calls
    // it when Update ends in an exception.
    virtual void CountFailedCycle();
    virtual opcua::StatusCode Write(Tag* tag, opcua::Variant const& value);
    // The turn of a client's write to the controller on the route in use, as its channel says
    // (DeviceChannel::write_turn); Parked tells `settle` later, once, from any thread. A write
    // pool asks it before it runs a request's writes.
    WriteTurn AdmitWrite(std::function<void(bool go)> settle);
    // While one lives on a thread, the client's writes made there have their turn already (a
    // write pool took it with AdmitWrite) and go at once. Without one, a write takes its turn
    // itself, and waits for it on the caller's thread.
    class TurnTaken {
    public:
        TurnTaken();
        ~TurnTaken();
        TurnTaken(TurnTaken const&) = delete;
        TurnTaken& operator=(TurnTaken const&) = delete;
        // Whether an exchange made under this scope was left unanswered after its tries: the
        // controller is failing, and the rest of its request fails without tries of its own.
        bool unanswered() const { return unanswered_; }

    private:
        friend class Device;
        TurnTaken* outer_;
        bool unanswered_ = false;
    };
    virtual bool Start() {
        return true;
    }
    virtual void Stop() {}
    virtual size_t tags_count() const {
        return tags_.size();
    }
    virtual Tag* tag(size_t i) const;
    virtual void remove_tag(size_t i);
    virtual void add_tag(std::unique_ptr<Tag> tag);
    // Makes room for reserve_tags_count() tags, before CreateTags.
    void ReserveTags() {
        tags_.reserve(reserve_tags_count());
    }

    // The set-time request for a local time: 0xFF, CMD_SET_TIME, hour, minute, second, day,
    // month counted from 0, year high byte, year low byte. The channel's clock broadcast sends
    // it as it is; a controller puts its own address in front.
    static std::vector<uint8_t> TimeRequest(std::tm const& local);
    // Whether `reply` answers `request` by the command set: its first byte echoes the request's
    // command, save for the version and old clock answers, which carry no echo; either output
    // command acknowledges the other.
    static bool AnswersRequest(std::vector<uint8_t> const& request,
                               std::vector<uint8_t> const& reply);

    // True when a GET_VERSION answer names this controller's model, by the table of models that
    // the channel polling it knows; false while no channel polls it.
    bool AnnouncesModel(std::vector<uint8_t> const& answer) const;
    // The model code of a "Device" element: its "Type" attribute read once, in base 10.
    static int ReadType(pugi::xml_node const& element);
    // Appends "_<n>" to the name, n counting the siblings of the same model.
    void IncName();

    Type type() const {
        return type_;
    }

    // Shared template lists.
    static TagItems const InputTags, InputTags2, InputLogicTags, InputSHTags, InputSHTags2,
        InputAvgTags, InputAvgTags2, InputAvgLogicTags, InputSHAvgTags, InputSHAvgTags2;
    static TagItems const CalcTags, CalcTags2, CalcLogicTags, CalcAvgTags, CalcAvgTags2,
        CalcAvgLogicTags;
    static TagItems const OutputTags, OutputTags2, OutputPrioritiesTags, OutputLogicTags;
    static TagItems const RegulatorTags, RegulatorAlgOffTags;
    static TagItems const GeneralTags, GeneralTags2;

    // Route and journal settings, as the configuration file stores them; the dialogs read and
    // set them whole, the channel reads them at start.
    struct RouteSettings {
        uint8_t address = 1;        // bus address on the main route
        std::string ethernet_name;  // IP address on an Ethernet channel
        bool is_reserve = false;    // reserve routes are configured
        // Stored and edited, not read at run time.
        bool use_reserve_ping_timeout = false;
        int reserve_ping_timeout = 500;  // ms
        int reserve_count = 1;           // configured reserve routes
        std::array<ReserveChannel, kMaxReserves> reserves;
        bool logging_enabled = false;  // the exchange journal
    };
    RouteSettings const& route_settings() const {
        return route_settings_;
    }
    void set_route_settings(RouteSettings settings) {
        route_settings_ = std::move(settings);
    }
    uint8_t address() const {
        return route_settings_.address;
    }
    void set_address(uint8_t address) {
        route_settings_.address = address;
    }
    std::string const& ethernet_name() const {
        return route_settings_.ethernet_name;
    }
    void set_ethernet_name(std::string name) {
        route_settings_.ethernet_name = std::move(name);
    }
    bool logging_enabled() const {
        return route_settings_.logging_enabled;
    }
    void set_logging_enabled(bool on) {
        route_settings_.logging_enabled = on;
    }
    // How many tries one exchange with this controller gets.
    int error_try_count() const {
        return error_try_count_;
    }
    void set_error_try_count(int tries) {
        error_try_count_ = tries;
    }
    // The route in use, changed by the polling thread and read by writes and journals.
    DeviceRoute::State route() const {
        return route_.get();
    }

    // The value callbacks that the address space hands to the OPC UA server.
    ReadCallback const& read_callback() const {
        return read_callback_;
    }
    WriteCallback const& write_callback() const {
        return write_callback_;
    }

    // Folder name -> indexes into the tag list of the tags filed under it (read by the folder
    // views, model/tags_folder.h).
    using FolderIndex = std::unordered_map<std::string, std::vector<size_t>>;
    FolderIndex const& folders() const {
        return folders_;
    }
    // Files the tags of folder `from` under `to`; false when `from` has none or `to` is taken.
    bool RenameFolder(std::string const& from, std::string const& to);

    // ---- For tests and tools, and for the 300's route monitor (Exchange) ----

    // Buffers sized by the model, read by tests and tools.
    std::vector<uint8_t> const& states() const {
        return states_;
    }
    std::vector<uint16_t> const& states16() const {
        return states16_;
    }
    std::vector<float> const& values() const {
        return values_;
    }
    std::vector<float> const& avgs() const {
        return avgs_;
    }
    std::vector<uint8_t> const& logics() const {
        return logics_;
    }
    std::vector<Reg> const& regs() const {
        return regs_;
    }
    std::vector<RegAlg> const& reg_algs() const {
        return reg_algs_;
    }

    // One exchange (public for the route checks of the 300 family) over `tx`; 0 tries is the retry
    // count. Without a transmitter, or while the channel is being stopped, it fails without
    // sending.
    bool Exchange(Transmitter* tx, std::vector<uint8_t>& data, size_t tries = 0);

    // The tag values as the callbacks serve them.
    DeviceDataSource& data_source() const {
        return *data_source_;
    }

protected:
    // The first byte of every request: the bus address on the route in use.
    uint8_t RequestAddress() const;
    // [address, command]: the start of every request.
    std::vector<uint8_t> Request(uint8_t command) const;
    // True while the channel that polls this controller is being stopped.
    bool Stopping() const;
    // The one exchange of every write: sends `request` ([address, command, ...]; the address is
    // filled in here) over the route in use. Good when answered [c, '!'] with c one of
    // `accepted` (the request's own command when empty), Bad for any other answer starting with
    // such a c (a refusal) and when the route has no transmitter, BadCommunicationError without
    // an answer or for an answer to another command (the write's outcome unknown).
    opcua::StatusCode SendWrite(std::vector<uint8_t> request,
                                std::initializer_list<uint8_t> accepted = {});
    // The regulator write (0xF0) through SendWrite: regulator `index`, the 32-bit mask of the
    // fields it sets (little-endian), then the `size` bytes of the record image that hold them.
    opcua::StatusCode SendRegulatorWrite(uint8_t index, uint32_t mask, uint8_t const* image,
                                         size_t size);
    // The point number as the one-byte index (number - 1) that write commands carry; nothing
    // for a number that one byte cannot name.
    static std::optional<uint8_t> PointIndex(Tag const& tag);
    // Hands one value to the data source, in the tag's declared data type.
    void Publish(Tag* tag, opcua::DataValue value);
    // The same status and timestamp on every tag of the list, without a value.
    void PublishStatus(std::list<Tag*>& tags, opcua::StatusCode status);
    // A publish form: with Good, `make`'s value for each tag (Good unless it sets a status;
    // nothing when the tag was published by itself), all with one timestamp; with any other
    // status, that status on every tag.
    void PublishEach(std::list<Tag*>& tags, opcua::StatusCode status,
                     std::function<std::optional<opcua::DataValue>(Tag*)> const& make);

    // One polling list with its query and publish forms.
    struct PollGroup {
        std::list<Tag*>* tags;
        bool (Device::*query)(std::list<Tag*>&);
        void (Device::*publish)(std::list<Tag*>&, opcua::StatusCode);
    };
    enum { kStates, kValues, kAvgs, kLogics, kRegulators, kGenerals, kPollGroups };
    // The polling lists in poll order, indexed by the enumeration above.
    std::array<PollGroup, kPollGroups> PollGroups();
    // The queries of one cycle after the rest test; false when the cycle failed.
    virtual bool PollCycle();
    // Publishes `status` without values on every tag the cycle polls.
    virtual void PublishAll(opcua::StatusCode status);

    // The channel's transmitters for this controller: the main route, and reserve route `i`.
    Transmitter* MainTransmitter() const;
    Transmitter* ReserveTransmitter(int i) const;
    // The channel that polls this controller, null while it has none.
    DeviceChannel const* PollingChannel() const;

    // Replaces the kind names with exactly the given codes, taking their base texts.
    void keep_tags_types(std::initializer_list<int> codes);
    // The model's layout, set by its constructor (a derived model's replaces its base's) and not
    // changed afterwards: what CreateTags makes, NamesPoint and HasPoint read.
    void set_layout(TagLayout layout);
    TagLayout const& layout() const {
        return layout_;
    }

    // ---- The model's own interface: what a model overrides or calls, not the program ----
    virtual void BindItem(Tag* tag);
    // Whether the model has the datum `tag` stands for: by default, whether its layout makes a
    // tag of that kind, variable and number.
    virtual bool HasPoint(Tag const& tag) const;
    // Whether a write to `tag` may reach the controller at all: the tag names a point, and one
    // that the model has. Any other write would address another point, or none.
    bool WritesPoint(Tag const& tag) const {
        return NamesPoint(tag) && HasPoint(tag);
    }
    // Failed cycles in a row a controller may have before every tag is marked bad.
    virtual unsigned FailedCyclesLimit() const {
        return 1;
    }
    // Polls the group of one tag (tests: no part of the program polls a single tag).
    virtual void Read(Tag* tag);
    virtual unsigned reserve_tags_count() const {
        return 32;
    }
    // A point's cell in the controller's buffers; each model lays its own out.
    virtual unsigned GetIdx(Tag::Type type, int variable, unsigned number) const;
    // The cell of the tag's point.
    unsigned GetTagIdx(Tag const* tag) const;
    virtual bool IsDsc(unsigned) const {
        return false;
    }
    // Whether regulator record `i` is followed by its algorithm record in the GET_REG_COEF
    // answer; models whose controllers send only some of them say which.
    virtual bool HasAlgRecord(size_t i) const {
        return i < reg_algs_.size();
    }
    // Route check: the main route, or the reserve route in use.
    virtual bool Ping();
    // GET_VERSION over `tx` to `address`: true when this model answers.
    virtual bool CheckType(Transmitter* tx, uint8_t address);
    // Group queries: one command each, the answer copied into its buffer and published. False
    // when the exchange failed or the answer was refused; nothing is published then.
    virtual bool UpdateStates(std::list<Tag*>& tags);
    virtual bool UpdateValues(std::list<Tag*>& tags);
    virtual bool UpdateAvgs(std::list<Tag*>& tags);
    virtual bool UpdateLogics(std::list<Tag*>& tags);
    virtual bool UpdateRegulators(std::list<Tag*>& tags);
    virtual bool UpdateGenerals(std::list<Tag*>& tags);
    // Publishing: with Good, the buffers' data with a quality per point; with any other
    // status, that status on every tag of the list and no value.
    virtual void UpdateStates(std::list<Tag*>& tags, opcua::StatusCode status);
    virtual void UpdateValues(std::list<Tag*>& tags, opcua::StatusCode status);
    virtual void UpdateAvgs(std::list<Tag*>& tags, opcua::StatusCode status);
    virtual void UpdateLogics(std::list<Tag*>& tags, opcua::StatusCode status);
    virtual void UpdateRegulators(std::list<Tag*>& tags, opcua::StatusCode status);
    virtual void UpdateGenerals(std::list<Tag*>& tags, opcua::StatusCode status);
    // Writes: Good only when the controller acknowledged; BadCommunicationError when it did not
    // answer at all; BadConfigurationError, with nothing sent, for a tag that names no point of
    // the model (Write asks WritesPoint, each operation checks the index it sends).
    virtual opcua::StatusCode WriteCalc(Tag* tag, opcua::Variant const& value);
    virtual opcua::StatusCode WriteOutput(Tag* tag, opcua::Variant const& value);
    virtual opcua::StatusCode WriteLogic(Tag* tag, opcua::Variant const& value);
    virtual opcua::StatusCode WriteRegulator(Tag* tag, opcua::Variant const& value);
    virtual opcua::StatusCode WriteGeneral(Tag* tag);
    // A Float from `values` at `valueIdx` unless the point's state says it is invalid.
    virtual opcua::DataValue CheckValue(std::vector<float>& values, unsigned valueIdx,
                                        unsigned stateIdx);
    // The value of a discrete point, 0.0 or 1.0, from its state.
    virtual opcua::DataValue StateToValue(unsigned stateIdx);
    virtual opcua::StatusCode StateToQuality(unsigned stateIdx);
    // Where a request goes over the route in use: its transmitter (null when the route has
    // none) and the bus address that the request's first byte carries.
    struct RouteTarget {
        Transmitter* tx;
        uint8_t address;
    };
    // Read from one look at the route, so that the two belong to the same one even while the
    // polling thread switches routes.
    RouteTarget CurrentTarget() const;
    // The transmitter of the route in use, null when there is none.
    Transmitter* InternalTransmitter() const;
    // The controller clock as an OPC UA DateTime (UTC), 0 on failure. The controllers keep
    // local time.
    opcua::DateTime NewReadTime();
    opcua::DateTime ReadTime();
    // One clock request, CMD_NEW_GET_TIME or CMD_GET_TIME, with `tries` (0: the retry count).
    // False when it went unanswered; otherwise true, with `time` the time the answer carries,
    // or nothing when it is not that request's clock answer.
    bool AskTime(uint8_t command, std::optional<opcua::DateTime>& time, size_t tries = 0);
    // Sets the controller clock to the current local time.
    void WriteCurrentTime();
    // Resets the controller clock when it is 3 s or more off.
    void SynchronizeTime();
    // Route checks in a row that a reserve route answered.
    int reserve_poll_count() const {
        return reserve_poll_count_;
    }
    void set_route(DeviceRoute::State route) {
        route_.set(route);
    }
    // The exchange of a client's write, once it has its turn (see TurnTaken): WriteTries() tries.
    bool WriteExchange(Transmitter* tx, std::vector<uint8_t>& data);
    // The tries of a client's write: the retry count while the controller answers, one once a
    // poll cycle of it or its last exchange failed, so that a write to a silent controller
    // holds its line for one try only and fails at once when that goes unanswered.
    size_t WriteTries() const;

    // ---- The pipeline's helpers ----
    // For a model that checks its routes itself.
    void set_reserve_poll_count(int count) {
        reserve_poll_count_ = count;
    }

    Type type_ = Type::ZGK;
    std::map<Tag::Type, std::string> tags_types_names_;
    FolderIndex folders_;
    DeviceRoute route_;
    unsigned error_count_ = 0;
    unsigned skip_count_ = 0;
    // The last poll cycle failed (also while resting); set by the polling thread, read by writes.
    std::atomic<bool> polls_failing_{false};
    // The last exchange with the controller, a poll's or a write's, went unanswered.
    std::atomic<bool> exchange_failed_{false};
    // Every tag was published BadCommunicationError and no poll cycle has succeeded since.
    std::atomic<bool> resting_{false};
    std::vector<std::unique_ptr<Tag>> tags_;
    std::vector<uint8_t> states_;
    std::vector<uint16_t> states16_;
    std::vector<float> values_;
    std::vector<float> avgs_;
    std::vector<uint8_t> logics_;
    std::vector<Reg> regs_;
    std::vector<RegAlg> reg_algs_;
    std::list<Tag*> state_tags_, value_tags_, avg_tags_, logic_tags_, regulator_tags_,
        general_tags_;

private:
    // One exchange, a client's write's (DeviceChannel::write_exchange) or any other.
    bool RunExchange(Transmitter* tx, std::vector<uint8_t>& data, size_t tries, bool write);
    // The processor-state word: LOCKS-ENABLED and USER, each queried and published alone.
    void UpdateLocks(Tag* tag);
    void UpdateUser(Tag* tag);
    // A regulator tag's value and quality from its records.
    opcua::DataValue RegulatorValue(Tag const& tag) const;

    RouteSettings route_settings_;
    int error_try_count_ = 3;
    int reserve_poll_count_ = 0;
    size_t logics_carried_ = 0;  // flags the last READ_LOGIC answer held
    std::list<Tag*> tags_without_point_;
    // The layout, and its points as runs of numbers: per kind and variable (HasPoint), and per
    // kind, from its first to its last number (NamesPoint).
    struct PointRange {
        Tag::Type type;
        int variable;
        unsigned first, last;
    };
    TagLayout layout_;
    std::vector<PointRange> points_;
    std::vector<PointRange> spans_;
    std::unique_ptr<DeviceDataSource> data_source_;
    ReadCallback read_callback_;
    WriteCallback write_callback_;
};

static_assert(sizeof(Device::Reg) == 28, "regulator record is 28 bytes on the wire");
static_assert(sizeof(Device::RegAlg) == 21, "algorithm record is 21 bytes on the wire");

}  // namespace ostrel
