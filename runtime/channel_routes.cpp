// The channel as its controllers see it: the transmitters of their routes and the table of models.

#include <chrono>

#include "controllers/device_models.h"
#include "model/device.h"
#include "runtime/channel.h"
#include "runtime/transmitter.h"

namespace ostrel {

namespace {

// The longest a client's write to a silent controller stays parked for that controller's poll:
// its rest of three cycles and the cycle after on a busy serial line, short of what a client
// waits for its answer.
constexpr std::chrono::seconds kWriteParkLimit{5};

}  // namespace

Transmitter* Channel::main_transmitter(Device const& device) const {
    if (type_ == Serial)
        return serial_transmitter_.get();
    auto const it = tcp_transmitters_.find(const_cast<Device*>(&device));
    return it != tcp_transmitters_.end() ? it->second.get() : nullptr;
}

Transmitter* Channel::reserve_transmitter(Device const& device, int index) const {
    auto const it = reserve_transmitters_.find(const_cast<Device*>(&device));
    if (index < 0 || it == reserve_transmitters_.end() ||
        static_cast<size_t>(index) >= it->second.size())
        return nullptr;
    return it->second[static_cast<size_t>(index)].get();
}

void Channel::set_tcp_transmitter(Device* device, std::unique_ptr<Transmitter> tx) {
    tcp_transmitters_[device] = std::move(tx);
}

bool Channel::exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                       ExchangeJournal const& journal) const {
    return tx.execute(data, tries, journal);
}

WriteTurn Channel::write_turn(Transmitter& tx, size_t tries, bool resting,
                              ExchangeJournal const& journal,
                              std::function<void(bool go)> settle) const {
    // On a controller's own TCP link a silent controller's tries delay nobody else's poll.
    if (!polling_ || !is_shared_line(tx))
        return WriteTurn::Now;
    // No poll of its own comes while it rests.
    if (resting)
        return WriteTurn::Refused;
    return tx.admit_write(journal.node, tries, kWriteParkLimit, std::move(settle));
}

bool Channel::write_exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                             ExchangeJournal const& journal) const {
    if (!polling_ || !is_shared_line(tx))
        return tx.execute(data, tries, journal);
    return tx.execute_write(data, tries, journal);
}

bool Channel::is_shared_line(Transmitter const& tx) const {
    if (type_ == Serial && &tx == serial_transmitter_.get())
        return true;
    for (auto const& [device, list] : reserve_transmitters_) {
        for (size_t j = 0; j < list.size(); ++j)
            if (list[j].get() == &tx)
                return device->route_settings().reserves[j].type != Ethernet;
    }
    return false;
}

int Channel::announced_model(std::vector<uint8_t> const& answer) const {
    DeviceModel const* const model = AnnouncedModel(answer);
    return model ? static_cast<int>(model->type) : -1;
}

}  // namespace ostrel
