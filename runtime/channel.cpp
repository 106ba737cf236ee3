#include "runtime/channel.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <pugixml.hpp>
#include <stdexcept>

#include "model/device.h"
#include "model/xml_number.h"
#include "runtime/io_thread.h"
#include "runtime/log.h"
#include "runtime/serial_link.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_transmitter.h"

namespace ostrel {

namespace {

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The part of a device path after its last "/", so that a serial journal lies in the journal
// directory like an Ethernet one.
std::string port_base_name(std::string const& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reserve routes a controller uses: its count held to the routes it has.
int used_reserves(Device const& device) {
    return std::clamp(device.route_settings().reserve_count, 0, Device::kMaxReserves);
}

// Opens a serial transmitter. A port that cannot be opened still fails the start, with a message
// that says where the port is configured and which port it is.
void start_serial(Transmitter& transmitter, std::string const& where) {
    try {
        transmitter.start();
    } catch (std::exception const& e) {
        throw std::runtime_error(where + ": serial port " + transmitter.name() + ": " + e.what());
    }
}

// A serial line's per-byte trace on standard output grows with its traffic: it is printed only
// while the journal of a controller on that line is on.
bool traced(Device const& device) {
    return Log::enabled_ && device.logging_enabled();
}

// Stops a transmitter during a channel stop, which must go on whatever one close reports.
void stop_quietly(Transmitter& transmitter) {
    try {
        transmitter.stop();
    } catch (...) {
    }
}

}  // namespace

std::map<unsigned, std::string> const Channel::TimeSyncPeriods = {
    {0, "нет"},
    {3600000, "1 час"},
    {7200000, "2 часа"},
    {14400000, "4 часа"},
    {21600000, "6 часов"},
    {43200000, "12 часов"},
    {86400000, "1 сутки"},
    {172800000, "2 суток"},
    {604800000, "1 неделя"},
};

Channel::Channel() {
    name_ = "Channel";
}

Channel::Channel(Type type, std::string const& link_name) : Channel() {
    type_ = type;
    link_name_ = link_name;
}

Channel::~Channel() {
    if (thread_.joinable())
        Stop();
}

void Channel::Save(pugi::xml_node& node) {
    UNode::Save(node);
    node.append_attribute("Type") = static_cast<int>(type_);
    node.append_attribute("LinkName") = link_name_.c_str();
    node.append_attribute("UpdatePeriod") = update_period_;
    node.append_attribute("TimeSyncPeriod") = time_sync_period_;
}

void Channel::Load(pugi::xml_node const& node) {
    UNode::Load(node);
    for (pugi::xml_attribute a : node.attributes()) {
        std::string const name = a.name();
        if (name == "Type")
            type_ = static_cast<Type>(xml_int32(a.value()));
        else if (name == "LinkName")
            link_name_ = a.value();
        else if (name == "UpdatePeriod")
            update_period_ = static_cast<unsigned>(xml_int32(a.value()));
        else if (name == "TimeSyncPeriod")
            time_sync_period_ = static_cast<unsigned>(xml_int32(a.value()));
    }
}

std::list<std::string> Channel::GetSerialNames(UNode* exclude) {
    std::list<std::string> names = SerialLink::names();
    UNode* root = parent();
    if (!root)
        return names;
    std::vector<std::string> used;
    for (size_t c = 0; c < root->children_count(); ++c) {
        auto* channel = dynamic_cast<Channel*>(root->child(c));
        if (!channel)
            continue;
        if (channel != exclude && channel->type_ == Serial)
            used.push_back(channel->link_name_);
        for (size_t d = 0; d < channel->children_count(); ++d) {
            auto* device = dynamic_cast<Device*>(channel->child(d));
            if (!device || device == exclude || !device->route_settings().is_reserve)
                continue;
            for (int j = 0; j < used_reserves(*device); ++j) {
                Device::ReserveChannel const& route = device->route_settings().reserves[j];
                if (route.type == DeviceChannel::Serial)
                    used.push_back(route.name);
            }
        }
    }
    names.remove_if(
        [&](std::string const& n) { return std::find(used.begin(), used.end(), n) != used.end(); });
    return names;
}

bool Channel::Start() {
    // A channel is started once per server start; should it still poll, it is stopped first, so
    // that a running thread is never replaced.
    if (thread_.joinable())
        Stop();
    cancelled_ = false;

    if (type_ != Serial) {
        for (size_t d = 0; d < children_count(); ++d) {
            auto* device = dynamic_cast<Device*>(child(d));
            if (!device)
                continue;
            auto& transmitter = tcp_transmitters_[device];
            transmitter = std::make_unique<TcpTransmitter>(device->ethernet_name(), io_thread());
            transmitter->start();
            if (device->logging_enabled())
                Log::register_file(device, device->ethernet_name() + "_" + device->name());
        }
    } else {
        serial_transmitter_ = std::make_shared<SerialTransmitter>(link_name_);
        bool trace = false;
        for (size_t d = 0; d < children_count(); ++d)
            if (auto* device = dynamic_cast<Device*>(child(d)))
                trace = trace || traced(*device);
        serial_transmitter_->set_trace(trace);
        start_serial(*serial_transmitter_, "channel \"" + name() + "\"");
        for (size_t d = 0; d < children_count(); ++d) {
            auto* device = dynamic_cast<Device*>(child(d));
            if (device && device->logging_enabled())
                Log::register_file(device, port_base_name(link_name_) + "_" + device->name());
        }
    }

    for (size_t d = 0; d < children_count(); ++d) {
        auto* device = dynamic_cast<Device*>(child(d));
        if (!device)
            continue;
        if (device->route_settings().is_reserve)
            start_reserves(device);
        device->ClearItems();
        device->SplitTags();
        for (Tag const* tag : device->tags_without_point())
            Log::write(device, "Tag " + tag->folder_ + "." + tag->name() +
                                   " names no point of its controller: BadConfigurationError");
        device->Start();
    }

    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        running_ = true;
    }
    // Polled from now on: a client's write that comes before the thread has begun goes with the
    // poll as well.
    polling_ = true;
    thread_ = std::thread(&Channel::Update, this);
    return true;
}

// Entry j of the list is the transmitter of reserve route j. Two serial routes on one port share
// a transmitter, and a route on the channel's own line takes the channel's, so that no port is
// ever opened twice by one channel.
void Channel::start_reserves(Device* device) {
    auto& list = reserve_transmitters_[device];
    list.clear();
    for (int j = 0; j < used_reserves(*device); ++j) {
        Device::ReserveChannel const& route = device->route_settings().reserves[j];
        std::shared_ptr<Transmitter> transmitter;
        if (route.type == DeviceChannel::Ethernet) {
            transmitter = std::make_shared<TcpTransmitter>(route.name, io_thread());
            transmitter->start();
        } else if (type_ == Serial && serial_transmitter_ && route.name == link_name_) {
            transmitter = serial_transmitter_;
        } else {
            auto same = std::find_if(list.begin(), list.end(),
                                     [&](auto const& t) { return t->name() == route.name; });
            if (same != list.end()) {
                transmitter = *same;
            } else {
                transmitter = std::make_shared<SerialTransmitter>(route.name);
                transmitter->set_trace(traced(*device));
                start_serial(*transmitter, "channel \"" + name() + "\", controller \"" +
                                               device->name() + "\", reserve route " +
                                               std::to_string(j + 1));
            }
        }
        list.push_back(std::move(transmitter));
    }
}

void Channel::Cancel() {
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // An exchange under way (a silent or trickling controller, a broadcast, a client write) ends
    // now instead of at its deadlines; only Start and Stop change the maps, never while this runs.
    for_each_transmitter([](Transmitter& t) { t.cancel(); });
    cancelled_ = true;
}

void Channel::Stop() {
    // A transmitter stays cancelled until its next start: after the server's Cancel, a second
    // round would only hand every link's I/O thread one more turn.
    if (!cancelled_)
        Cancel();
    if (thread_.joinable())
        thread_.join();

    for (size_t d = 0; d < children_count(); ++d)
        if (auto* device = dynamic_cast<Device*>(child(d)))
            device->Stop();

    // Nothing exchanges any more. The links' I/O thread ends first, so that each link closes its
    // socket on this thread at once, instead of waiting for a turn through the I/O thread to close
    // it and another as it is destroyed (a thousand controllers: tens of milliseconds per channel,
    // several times that on a loaded machine).
    if (io_thread_)
        io_thread_->halt();
    for_each_transmitter(stop_quietly);
    serial_transmitter_.reset();
    tcp_transmitters_.clear();
    reserve_transmitters_.clear();
    io_thread_.reset();
}

std::shared_ptr<IoThread> const& Channel::io_thread() {
    if (!io_thread_)
        io_thread_ = std::make_shared<IoThread>();
    return io_thread_;
}

size_t Channel::tcp_link_count() const {
    size_t count = 0;
    for (size_t d = 0; d < children_count(); ++d) {
        auto const* device = dynamic_cast<Device const*>(child(d));
        if (!device)
            continue;
        if (type_ != Serial)
            ++count;
        if (!device->route_settings().is_reserve)
            continue;
        for (int j = 0; j < used_reserves(*device); ++j)
            if (device->route_settings().reserves[j].type == DeviceChannel::Ethernet)
                ++count;
    }
    return count;
}

unsigned Channel::effective_update_period() const {
    return std::clamp(update_period_, kMinUpdatePeriod, kMaxUpdatePeriod);
}

void Channel::poll_device(Device* device) {
    // A controller's fault must not end the polling of the whole line: it is journalled and
    // counts as a failed cycle of that controller, and the next cycle polls it again.
    try {
        device->Update();
        return;
    } catch (std::exception const& e) {
        Log::write(device, std::string("Poll cycle failed: ") + e.what());
    } catch (...) {
        Log::write(device, "Poll cycle failed: unknown exception");
    }
    if (!is_stopping()) {
        try {
            device->CountFailedCycle();
        } catch (...) {
            // Publishing the failure failed too; the journal line above stands for it.
        }
    }
}

void Channel::Update() {
    polling_ = true;
    struct Polled {
        std::atomic<bool>& polling;
        ~Polled() { polling = false; }
    } const polled{polling_};
    while (running_) {
        auto const t0 = std::chrono::steady_clock::now();
        for (size_t d = 0; d < children_count(); ++d) {
            if (auto* device = dynamic_cast<Device*>(child(d)))
                poll_device(device);
            if (!running_)
                return;
        }
        try {
            SynchronizeTime();
        } catch (...) {
            // A broadcast is one try without an answer; nothing to report beyond its journal.
        }
        auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
        unsigned const period = effective_update_period();
        if (elapsed < static_cast<long long>(period))
            wait_rest_of_cycle(period - static_cast<unsigned>(elapsed));
    }
}

void Channel::wait_rest_of_cycle(unsigned ms) {
    // A client's write parked on a controller of a quiet line goes once its time is up, within
    // one of these.
    constexpr std::chrono::milliseconds kParkedWritesLook{250};
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(wake_mutex_);
    while (running_) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        if (wake_.wait_until(lock, std::min(until, now + kParkedWritesLook),
                             [this] { return !running_; }))
            return;
        lock.unlock();
        for_each_transmitter([](Transmitter& t) { t.expire_parked_writes(); });
        lock.lock();
    }
}

void Channel::SynchronizeTime() {
    if (time_sync_period_ == 0)
        return;
    int64_t const now = steady_now_ns();
    bool const due =
        now < last_sync_ || (now - last_sync_) / 1000000 > static_cast<int64_t>(time_sync_period_);
    if (!due)
        return;
    last_sync_ = now;
    // A broadcast: waiting for an answer that never comes would stall the channel for a read
    // deadline, a reset and a pause per link. Whatever a controller still sends back is dropped
    // before the next request. Each link gets the local time of its own turn.
    for_each_transmitter([this](Transmitter& t) {
        if (!running_)
            return;
        std::time_t const now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        t.broadcast(Device::TimeRequest(local));
    });
}

void Channel::for_each_transmitter(std::function<void(Transmitter&)> const& f) {
    if (type_ != Serial) {
        for (auto& entry : tcp_transmitters_)
            if (entry.second)
                f(*entry.second);
    } else if (serial_transmitter_) {
        f(*serial_transmitter_);
    }
    for (auto& entry : reserve_transmitters_)
        for (auto& transmitter : entry.second)
            if (transmitter)
                f(*transmitter);
}

}  // namespace ostrel
