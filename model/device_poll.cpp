// The poll cycle, the route check and the choice of transmitter.

#include <algorithm>
#include <future>
#include <memory>

#include "model/device.h"
#include "model/device_channel.h"

namespace ostrel {

namespace {

// Checks over a reserve route before the main route is tried again.
constexpr int kReservePolls = 30;
// Cycles of rest after every tag was marked bad.
constexpr unsigned kRestCycles = 2;  // plus the cycle that resets the count

// The innermost Device::TurnTaken scope alive on this thread.
thread_local Device::TurnTaken* turn_taken = nullptr;

}  // namespace

DeviceChannel const* Device::PollingChannel() const {
    return dynamic_cast<DeviceChannel const*>(parent_);
}

Transmitter* Device::MainTransmitter() const {
    DeviceChannel const* const channel = PollingChannel();
    return channel ? channel->main_transmitter(*this) : nullptr;
}

Transmitter* Device::ReserveTransmitter(int i) const {
    DeviceChannel const* const channel = PollingChannel();
    return channel && i >= 0 ? channel->reserve_transmitter(*this, i) : nullptr;
}

Device::RouteTarget Device::CurrentTarget() const {
    DeviceRoute::State const route = route_.get();
    if (!route.use_reserve)
        return {MainTransmitter(), route_settings_.address};
    // A reserve route that names none of the routes has no transmitter.
    if (route.current_reserve < 0 || route.current_reserve >= kMaxReserves)
        return {nullptr, route_settings_.address};
    return {ReserveTransmitter(route.current_reserve),
            route_settings_.reserves[route.current_reserve].address};
}

Transmitter* Device::InternalTransmitter() const {
    return CurrentTarget().tx;
}

uint8_t Device::RequestAddress() const {
    return CurrentTarget().address;
}

std::vector<uint8_t> Device::Request(uint8_t command) const {
    return {RequestAddress(), command};
}

bool Device::Stopping() const {
    DeviceChannel const* const channel = PollingChannel();
    return channel && channel->is_stopping();
}

bool Device::Exchange(Transmitter* tx, std::vector<uint8_t>& data, size_t tries) {
    return RunExchange(tx, data, tries, false);
}

size_t Device::WriteTries() const {
    return polls_failing_ || exchange_failed_ ? 1
                                              : static_cast<size_t>(std::max(error_try_count_, 0));
}

Device::TurnTaken::TurnTaken() : outer_(turn_taken) {
    turn_taken = this;
}

Device::TurnTaken::~TurnTaken() {
    turn_taken = outer_;
    // An outer scope of the same write learns it too.
    if (outer_ && unanswered_)
        outer_->unanswered_ = true;
}

WriteTurn Device::AdmitWrite(std::function<void(bool go)> settle) {
    RouteTarget const target = CurrentTarget();
    DeviceChannel const* const channel = PollingChannel();
    // Without a route or a channel the write fails at once as it is.
    if (!target.tx || !channel)
        return WriteTurn::Now;
    return channel->write_turn(*target.tx, WriteTries(), resting_, {this, &route_},
                               std::move(settle));
}

bool Device::WriteExchange(Transmitter* tx, std::vector<uint8_t>& data) {
    if (turn_taken == nullptr) {
        // A caller on its own thread: the write takes its turn here and waits for it.
        auto verdict = std::make_shared<std::promise<bool>>();
        std::future<bool> settled = verdict->get_future();
        WriteTurn const turn = AdmitWrite([verdict](bool go) { verdict->set_value(go); });
        if (turn == WriteTurn::Refused || (turn == WriteTurn::Parked && !settled.get())) {
            data.clear();
            return false;
        }
    }
    return RunExchange(tx, data, WriteTries(), true);
}

bool Device::RunExchange(Transmitter* tx, std::vector<uint8_t>& data, size_t tries, bool write) {
    // A stop waits for the exchange in progress only, not for the rest of the cycle. Every
    // transmitter belongs to a channel, which runs the exchange.
    DeviceChannel const* const channel = PollingChannel();
    if (!tx || !channel || channel->is_stopping()) {
        data.clear();
        return false;
    }
    if (tries == 0)
        tries = static_cast<size_t>(std::max(error_try_count_, 0));
    ExchangeJournal const journal{this, &route_, &Device::AnswersRequest};
    bool const answered = write ? channel->write_exchange(*tx, data, tries, journal)
                                : channel->exchange(*tx, data, tries, journal);
    if (!channel->is_stopping()) {
        exchange_failed_ = !answered;
        if (!answered && turn_taken)
            turn_taken->unanswered_ = true;
    }
    return answered;
}

bool Device::AnswersRequest(std::vector<uint8_t> const& request,
                            std::vector<uint8_t> const& reply) {
    constexpr uint8_t kSetAnalogOut = 0x14;
    if (request.size() < 2 || reply.empty())
        return true;  // nothing to tell by: the caller's checks decide
    uint8_t const command = request[1];
    if (command == CMD_GET_VERSION || command == CMD_GET_TIME || reply[0] == command)
        return true;
    auto const output = [](uint8_t c) { return c == CMD_SET_OUT || c == kSetAnalogOut; };
    return output(command) && output(reply[0]);
}

bool Device::CheckType(Transmitter* tx, uint8_t address) {
    std::vector<uint8_t> data{address, CMD_GET_VERSION};
    return Exchange(tx, data) && AnnouncesModel(data);
}

bool Device::Ping() {
    route_.set_use_reserve(false);
    if (reserve_poll_count_ <= 0 || reserve_poll_count_ >= kReservePolls) {
        reserve_poll_count_ = 0;
        if (CheckType(MainTransmitter(), route_settings_.address))
            return true;
        if (!route_settings_.is_reserve)
            return false;
    } else if (!route_settings_.is_reserve) {
        reserve_poll_count_ = 0;
        return false;
    }
    // The main route failed, or the reserve route answered last time: ask the reserve route.
    int const current = route_.current_reserve();
    Transmitter* const tx = ReserveTransmitter(current);
    if (tx && current < kMaxReserves && CheckType(tx, route_settings_.reserves[current].address)) {
        route_.set_use_reserve(true);
        ++reserve_poll_count_;
        return true;
    }
    reserve_poll_count_ = 0;
    return false;
}

std::array<Device::PollGroup, Device::kPollGroups> Device::PollGroups() {
    return {{
        {&state_tags_, &Device::UpdateStates, &Device::UpdateStates},
        {&value_tags_, &Device::UpdateValues, &Device::UpdateValues},
        {&avg_tags_, &Device::UpdateAvgs, &Device::UpdateAvgs},
        {&logic_tags_, &Device::UpdateLogics, &Device::UpdateLogics},
        {&regulator_tags_, &Device::UpdateRegulators, &Device::UpdateRegulators},
        {&general_tags_, &Device::UpdateGenerals, &Device::UpdateGenerals},
    }};
}

void Device::Update() {
    // One rest rule for every model: once the limit is passed (and every tag was marked bad),
    // the next cycle resets the count and the two after it send nothing.
    if (skip_count_ != 0) {
        --skip_count_;
        return;
    }
    if (error_count_ > FailedCyclesLimit()) {
        error_count_ = 0;
        skip_count_ = kRestCycles;
        return;
    }
    // A cycle cut short by the channel's stop says nothing about the controller.
    if (PollCycle()) {
        polls_failing_ = false;
        resting_ = false;
        return;
    }
    if (Stopping())
        return;
    CountFailedCycle();
}

bool Device::PollCycle() {
    auto const groups = PollGroups();
    bool ok = Ping();
    // The states are asked for also with an empty list; the other groups only when polled.
    for (int i = kStates; ok && i < kGenerals; ++i) {
        PollGroup const& g = groups[i];
        if (i != kStates && g.tags->empty())
            continue;
        if (!(this->*g.query)(*g.tags)) {
            ok = false;
            // No tag of a group that stopped answering keeps an old value marked Good; a query
            // cut short by the channel's stop, though, says nothing about the controller.
            if (!Stopping())
                (this->*g.publish)(*g.tags, opcua::status::BadCommunicationError);
        }
    }
    if (ok && !general_tags_.empty())
        UpdateGenerals(general_tags_);
    return ok;
}

void Device::CountFailedCycle() {
    polls_failing_ = true;
    if (++error_count_ > FailedCyclesLimit()) {
        PublishAll(opcua::status::BadCommunicationError);
        resting_ = true;
    }
}

void Device::PublishAll(opcua::StatusCode status) {
    for (PollGroup const& g : PollGroups())
        (this->*g.publish)(*g.tags, status);
}

void Device::Read(Tag* tag) {
    if (!tag || error_count_ != 0 || skip_count_ != 0)
        return;
    int group = -1;
    switch (tag->type_) {
        case Tag::Input:
        case Tag::Calc:
        case Tag::Output:
            group = tag->variable_ == 0   ? kStates
                    : tag->variable_ == 1 ? kValues
                    : tag->variable_ == 5 ? kAvgs
                    : tag->variable_ == 6 ? kLogics
                                          : -1;
            break;
        case Tag::Regulator:
            group = kRegulators;
            break;
        case Tag::General:
            group = kGenerals;
            break;
        default:
            break;
    }
    if (group < 0)
        return;
    PollGroup const g = PollGroups()[group];
    std::list<Tag*> one{tag};
    if (!(this->*g.query)(one) && !Stopping())
        (this->*g.publish)(one, opcua::status::BadCommunicationError);
}

}  // namespace ostrel
