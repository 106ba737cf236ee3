#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/device_channel.h"
#include "model/unode.h"

namespace ostrel {

class Device;
class IoThread;
class Transmitter;

// A communication line to a group of controllers: one RS-485 serial line shared by its
// controllers, or an Ethernet channel with one TCP connection per controller. While the server
// runs, the channel owns the transmitters of its controllers and one polling thread. Its Type
// (Serial, Ethernet) comes with DeviceChannel, the face it shows its controllers.
class Channel : public UNode, public DeviceChannel {
public:
    // The poll period a channel runs with is held to the range the channel dialog offers.
    static constexpr unsigned kMinUpdatePeriod = 100;
    static constexpr unsigned kMaxUpdatePeriod = 999999999;

    // Clock-broadcast periods offered to the user, in ms, with their labels.
    static std::map<unsigned, std::string> const TimeSyncPeriods;

    Channel();
    Channel(Type type, std::string const& link_name);
    // A channel is destroyed stopped; should it still run, it is stopped first.
    ~Channel() override;

    std::string GetXmlElement() const override { return "Channel"; }
    void Load(pugi::xml_node const& node) override;
    void Save(pugi::xml_node& node) override;

    // The serial ports still free for the channel or controller `exclude` being edited. The
    // channel must have a parent.
    std::list<std::string> GetSerialNames(UNode* exclude);

    // Opens the transmitters, registers the journals, prepares the controllers and starts the
    // polling thread. A serial port that cannot be opened raises; Stop then releases what was
    // made. Returns true.
    bool Start();
    // Ends the polling thread and releases every transmitter. The exchange under way is
    // cancelled rather than waited for, so a stop takes no longer than a link needs to notice.
    // Safe on a channel that is partly started or not started. Nothing but the channel's own
    // threads may exchange on its transmitters any more (the server ends its client writes
    // first): once those have ended, so does the links' I/O thread, and each link then closes at
    // once on the caller's thread. Channels may stop side by side, each on a thread of its own.
    void Stop();
    // The first step of Stop, on its own: from now on the channel is stopping and every exchange
    // fails at once, the one under way on each link with its current try. The server's stop
    // calls it before it waits for the client writes, so that it waits for no controller.
    void Cancel();
    // The polling-thread body.
    void Update();
    // Broadcasts the clock when its period has passed; called by the polling thread.
    void SynchronizeTime();

    // The poll period the thread uses: update_period_ held to the dialog's range.
    unsigned effective_update_period() const;
    // The TCP links a start opens: one per controller on an Ethernet channel, one per Ethernet
    // reserve route in use.
    size_t tcp_link_count() const;
    bool is_polling() const { return thread_.joinable(); }
    // True from the moment Stop is asked until the next Start; safe from any thread. The
    // controllers ask it before each exchange, so that a stop waits for one exchange only.
    bool is_stopping() const override { return !running_; }

    // The settings the configuration file stores and the channel dialog edits.
    Type type() const { return type_; }
    void set_type(Type type) { type_ = type; }
    std::string const& link_name() const { return link_name_; }
    void set_link_name(std::string name) { link_name_ = std::move(name); }
    unsigned update_period() const { return update_period_; }
    void set_update_period(unsigned ms) { update_period_ = ms; }
    unsigned time_sync_period() const { return time_sync_period_; }
    void set_time_sync_period(unsigned ms) { time_sync_period_ = ms; }
    // Steady-clock time of the last clock broadcast, INT64_MAX before the first; set only by the
    // polling thread, or by a caller that drives SynchronizeTime itself.
    int64_t last_sync() const { return last_sync_; }
    void set_last_sync(int64_t ns) { last_sync_ = ns; }

    // The transmitters while started. Start fills them and Stop empties them; a test or bench
    // that polls the controllers without a start puts its own in place.
    std::shared_ptr<Transmitter> const& serial_transmitter() const { return serial_transmitter_; }
    void set_serial_transmitter(std::shared_ptr<Transmitter> tx) {
        serial_transmitter_ = std::move(tx);
    }
    std::map<Device*, std::unique_ptr<Transmitter>> const& tcp_transmitters() const {
        return tcp_transmitters_;
    }
    void set_tcp_transmitter(Device* device, std::unique_ptr<Transmitter> tx);
    std::map<Device*, std::vector<std::shared_ptr<Transmitter>>> const& reserve_transmitters()
        const {
        return reserve_transmitters_;
    }
    void set_reserve_transmitters(Device* device, std::vector<std::shared_ptr<Transmitter>> list) {
        reserve_transmitters_[device] = std::move(list);
    }
    // Start sets it and Stop clears it; a caller that runs Update or a controller's poll on its
    // own thread sets it itself, and clears it to ask that poll to stop.
    void set_running(bool running) { running_ = running; }

    // DeviceChannel: the transmitters of a controller's routes while started, one exchange, and
    // the table of models.
    Transmitter* main_transmitter(Device const& device) const override;
    Transmitter* reserve_transmitter(Device const& device, int index) const override;
    bool exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                  ExchangeJournal const& journal) const override;
    WriteTurn write_turn(Transmitter& tx, size_t tries, bool resting,
                         ExchangeJournal const& journal,
                         std::function<void(bool go)> settle) const override;
    bool write_exchange(Transmitter& tx, std::vector<uint8_t>& data, size_t tries,
                        ExchangeJournal const& journal) const override;
    int announced_model(std::vector<uint8_t> const& answer) const override;

private:
    // The I/O thread of the channel's TCP links while started, made with the first of them.
    std::shared_ptr<IoThread> const& io_thread();

    // Sleeps up to `ms`, waking early when Stop clears running_.
    void wait_rest_of_cycle(unsigned ms);
    void start_reserves(Device* device);
    void poll_device(Device* device);
    // Whether `tx` is a serial line, which carries one exchange at a time for all the controllers
    // on it: the channel's own, or a serial reserve route.
    bool is_shared_line(Transmitter const& tx) const;
    // The main transmitters of the channel's type, then every reserve list entry, in order.
    void for_each_transmitter(std::function<void(Transmitter&)> const& f);

    Type type_ = Serial;
    std::string link_name_;
    unsigned update_period_ = 300;
    unsigned time_sync_period_ = 0;
    int64_t last_sync_ = INT64_MAX;
    // Shared, because a reserve route on the channel's own port uses the same transmitter.
    std::shared_ptr<Transmitter> serial_transmitter_;
    std::map<Device*, std::unique_ptr<Transmitter>> tcp_transmitters_;
    std::map<Device*, std::vector<std::shared_ptr<Transmitter>>> reserve_transmitters_;
    std::atomic<bool> running_{true};
    // True from Start, or while a caller runs Update, until the poll ends: only then does a poll
    // come for a write to go beside.
    std::atomic<bool> polling_{false};
    // Set once Cancel has cancelled every transmitter, cleared by Start.
    std::atomic<bool> cancelled_{false};

    std::shared_ptr<IoThread> io_thread_;
    std::thread thread_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

}  // namespace ostrel
