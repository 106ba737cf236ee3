#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/device_route.h"

namespace ostrel {

class Device;
class Transmitter;
class UNode;

// Whose journal the tries of one exchange go to, the route their lines name, and which replies
// answer its request.
struct ExchangeJournal {
    using Answers = bool (*)(std::vector<uint8_t> const& request,
                             std::vector<uint8_t> const& reply);

    UNode const* node = nullptr;         // null: not journalled (clock broadcast, probe)
    DeviceRoute const* route = nullptr;  // read at every line; null: the main route
    // Whether a reply that passed the framing's checks answers the request; another reply (a
    // late one, meant for another request) leaves the try unanswered. Null: every reply does.
    Answers answers = nullptr;
};

// The turn of a client's write on its controller's line: it goes now, it fails at once
// (BadCommunicationError, without a try), or it is parked, holding no thread, until the
// controller's next exchange settles it.
enum class WriteTurn { Now, Refused, Parked };

// What a controller needs of the channel that polls it: the transmitters of its routes, whether a
// stop is under way, one exchange over a transmitter, and which model a version answer names. The
// channel implements it; the model knows transmitters by name only, so that this library does not
// depend on the runtime above it.
class DeviceChannel {
public:
    // Stored in the configuration file as a number; 0 is a serial line and any other value is
    // treated as Ethernet (the configurator writes 1). The probe takes it too.
    enum Type : int {
        Serial = 0,
        Ethernet = 1,
    };

    // The transmitter of the controller's main route, null when there is none.
    virtual Transmitter* main_transmitter(Device const& device) const = 0;
    // The transmitter of the controller's reserve route `index`, null when there is none.
    virtual Transmitter* reserve_transmitter(Device const& device, int index) const = 0;
    // True from the moment a stop is asked; safe from any thread.
    virtual bool is_stopping() const = 0;
    // One exchange with all its tries over `tx`, journalled as `journal` says.
    virtual bool exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                          ExchangeJournal const& journal) const = 0;
    // The turn of a client's write over `tx` with `tries`. Where `tx` is a line the controller
    // shares with others and the channel polls it, a write to a controller that rests (its tags
    // published BadCommunicationError) is Refused, and one to a controller that did not answer
    // its last try there is parked until the controller's own next exchange, a few seconds at
    // the most, so that it costs the others no share of the line and holds up none of their
    // writes: `settle` is then told, once and from any thread, whether it goes (true) or fails
    // (false). Elsewhere it goes Now.
    virtual WriteTurn write_turn(Transmitter& tx, size_t tries, bool resting,
                                 ExchangeJournal const& journal,
                                 std::function<void(bool go)> settle) const = 0;
    // The exchange of a client's write that has its turn.
    virtual bool write_exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                                ExchangeJournal const& journal) const = 0;
    // The model code a GET_VERSION answer announces, -1 for none: the table of models lives with
    // the models, above this library.
    virtual int announced_model(std::vector<uint8_t> const& answer) const = 0;

protected:
    ~DeviceChannel() = default;
};

}  // namespace ostrel
