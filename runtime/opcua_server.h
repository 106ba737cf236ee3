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

class WriteWorker;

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
    void stop_channels_threads();
    // Ends the controllers' write workers: queued client writes are dropped, the running ones
    // are waited for (one exchange each, all at the same time).
    void stop_write_workers();
    bool is_running() const;

    // Builds the address space of server_ from the tree; false on cancel or a refused node.
    bool create_address_space(ProgressIndicator* progress);
    // Tag slots of every controller of every channel, empty ones included.
    size_t valid_tag_count() const;

    // Writes the whole configuration atomically (a temporary file renamed into place); an empty
    // path means the installed configuration. False, with the reason in `save_error()`, when it
    // could not be written; the file that was there stays whole.
    bool save_config_file(std::string const& path);
    std::string const& save_error() const { return save_error_; }
    // Adds the channels of the file to the tree. False, with the reason (file, line, what) in
    // `load_error()`, when the file is missing or unreadable, is not well-formed XML or has
    // another document element than "Root" (the tree is then unchanged), or when reading stopped
    // on the way (what was read stays). A controller of a type without a model is skipped and
    // named in `load_warnings()`.
    bool load_config_file(std::string const& path);
    std::string const& load_error() const { return load_error_; }
    std::vector<std::string> const& load_warnings() const { return load_warnings_; }
    // Empty when `path` (or the installed configuration, for an empty one) would load; otherwise
    // the reason, as `load_error()` gives it. Reads nothing into any tree.
    static std::string check_config_file(std::string const& path);
    // The path an empty argument of the file operations stands for.
    static std::string default_config_path();

    // Why the last start failed; empty after a successful one.
    std::string const& last_error() const { return last_error_; }

    std::shared_ptr<opcua::Server> server_;
    std::thread server_thread_;
    std::atomic<bool> run_failed_{false};
    // One per controller of the last address-space build; client writes run on them.
    std::vector<std::shared_ptr<WriteWorker>> write_workers_;
    uint16_t port_ = kDefaultPort;

private:
    // Undoes a start that failed after the channels may have been started.
    void roll_back();
    void join_server_thread();
    // Waits in 100 ms steps, bounded, for the server thread to report; each step hands the
    // progress indicator a call so that a GUI caller stays responsive meanwhile.
    bool wait_until_running(ProgressIndicator* progress);

    // Set by a successful start, cleared by stop: what must be stopped does not depend on the
    // OPC UA server still running.
    bool started_ = false;
    // Set by the server thread when run() ends, whatever the cause.
    std::atomic<bool> run_ended_{false};
    // Written by the server thread before it sets run_failed_, read only after that.
    std::string run_error_;
    std::string last_error_;
    std::string load_error_;
    std::string save_error_;
    std::vector<std::string> load_warnings_;
};

}  // namespace ostrel
