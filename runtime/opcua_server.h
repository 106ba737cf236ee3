#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/unode.h"
#include "runtime/progress_indicator.h"

namespace opcua {
class Server;
}

namespace ostrel {

class WritePool;

// The root of the configuration tree (its children are the channels) and the owner of the
// running OPC UA server: the "Server" element of the configuration file, the configuration file
// itself, the address space, and the start and stop of the whole runtime.
class OpcUAServer : public UNode {
public:
    static constexpr uint16_t kDefaultPort = 4840;
    // How long a start waits for the server thread to report running before it gives up.
    static constexpr int kStartTimeoutMs = 10000;

    OpcUAServer();
    // Stops a running server, joins its thread and deletes the channels.
    ~OpcUAServer() override;

    std::string GetXmlElement() const override { return "Server"; }
    std::string name() const override { return "Merovan"; }
    void add_child(UNode* node) override;
    // Appends the "Server" element to `root` (the document's "Root").
    void Save(pugi::xml_node& root) override;
    // Reads the first "Server" element of `root`, only when `root` is the "Root" element.
    void Load(pugi::xml_node const& root) override;

    // Replaces server_ with a new server for the port.
    void configureServer(uint16_t port);
    // The start sequence; true when the server runs afterwards. A failed start leaves every
    // channel and the journal worker stopped; `last_error()` then says why.
    bool start(ProgressIndicator* progress);
    // The stop sequence, whenever a start succeeded (also after the server ended by itself).
    void stop();
    // Marks every channel stopping and cancels its exchanges first, so that the client writes
    // under way end with their current try; then ends the write pools and stops the channels,
    // side by side on a few threads (each closes its own links).
    void stop_channels_threads();
    // Ends the channels' write pools: queued client writes are dropped, the running ones are
    // waited for.
    void stop_write_pools();
    bool is_running() const;

    // Builds the address space of server_ from the tree; false on cancel or a refused node.
    bool create_address_space(ProgressIndicator* progress);
    // Tag slots of every controller of every channel, empty ones included.
    size_t valid_tag_count() const;
    // The TCP connections a start opens: one per controller of an Ethernet channel and one per
    // reserve route over Ethernet.
    size_t tcp_link_count() const;
    // Open files a start needs beyond its TCP links.
    static constexpr size_t kDescriptorAllowance = 256;

    // Writes the whole configuration atomically (a temporary file renamed into place); an empty
    // path means the installed configuration. With `progress`, reports on the way and writes
    // nothing when cancelled. Only reads the tree: it may run on a worker thread while the GUI
    // thread, which owns the tree, only paints. False, with the reason in `save_error()`, when it
    // could not be written; the file that was there stays whole.
    bool save_config_file(std::string const& path, ProgressIndicator* progress = nullptr);
    std::string const& save_error() const { return save_error_; }
    // Adds the channels of the file to the tree. False, with the reason (file, line, what) in
    // `load_error()`, when the file is missing or unreadable, is not well-formed XML or has
    // another document element than "Root" (the tree is then unchanged), or when reading stopped
    // on the way (what was read stays). A controller of a type without a model is skipped and
    // named in `load_warnings()`. A name longer than kMaxNameLength refuses the file with its
    // line, the tree unchanged. With `progress`, reports on the way and stops when cancelled
    // (load_error() then ends in kLoadCancelled; what was read stays). A load into a root that
    // nothing else sees may run on a worker thread; it also sets the journal settings.
    bool load_config_file(std::string const& path, ProgressIndicator* progress = nullptr);
    static char const* const kLoadCancelled;
    // True when the last load ended because it was cancelled.
    bool load_cancelled() const { return load_cancelled_; }
    std::string const& load_error() const { return load_error_; }
    std::vector<std::string> const& load_warnings() const { return load_warnings_; }
    // The path an empty argument of the file operations stands for.
    static std::string default_config_path();

    // Why the last start failed; empty after a successful one.
    std::string const& last_error() const { return last_error_; }

    std::shared_ptr<opcua::Server> server_;
    std::thread server_thread_;
    std::atomic<bool> run_failed_{false};
    // One per channel of the last address-space build; client writes run on them.
    std::vector<std::shared_ptr<WritePool>> write_pools_;
    uint16_t port_ = kDefaultPort;

private:
    // Whether the process may hold the descriptors of every TCP link (the soft limit raised to
    // the hard one first); when not, last_error() says so plainly.
    bool descriptors_suffice();
    // Undoes a start that failed after the channels may have been started.
    void roll_back();
    void join_server_thread();
    // Waits in short steps, bounded, for the server thread to report; each step is the progress
    // indicator's idle time, so that a GUI caller stays responsive meanwhile.
    bool wait_until_running(ProgressIndicator* progress);

    // Set by a successful start, cleared by stop: what must be stopped does not depend on the
    // OPC UA server still running.
    bool started_ = false;
    // Set by the server thread when run() ends, whatever the cause.
    std::atomic<bool> run_ended_{false};
    // Why the server thread failed: written before it sets run_failed_, read only after that.
    std::string run_error_;
    std::string last_error_;
    std::string load_error_;
    std::string save_error_;
    bool load_cancelled_ = false;
    std::vector<std::string> load_warnings_;
};

}  // namespace ostrel
