#include "runtime/opcua_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <pugixml.hpp>
#include <thread>

#include "model/device.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "runtime/channel.h"
#include "runtime/log.h"
#include "runtime/write_worker.h"

namespace ostrel {

namespace {

uint64_t const kMiB = 1048576;
constexpr std::chrono::milliseconds kStartPollStep{5};

// A port that cannot name a TCP endpoint falls back to the default.
uint16_t checked_port(unsigned value) {
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : OpcUAServer::kDefaultPort;
}

// A size in MiB as bytes; one too large for 64 bits is the largest.
uint64_t mib_bytes(unsigned long long mib) {
    return mib > UINT64_MAX / kMiB ? UINT64_MAX : mib * kMiB;
}

// Runs `step` on every channel, the channels shared out among up to one thread per processor
// (this one included), and returns when every channel has had it. A step must not raise. A stop's
// work grows with a channel's links (a close is a system call each: a thousand controllers take
// tens of milliseconds) and the channels share none of it, so side by side they take a fraction
// of the time one after another takes (bench/README.md). Should no thread start, this one does
// it all.
template <typename Step>
void on_every_channel(std::vector<Channel*> const& channels, Step const& step) {
    std::atomic<size_t> next{0};
    auto const work = [&] {
        for (size_t i = next++; i < channels.size(); i = next++)
            step(*channels[i]);
    };
    size_t const processors = std::max(1U, std::thread::hardware_concurrency());
    size_t const helpers = std::min(channels.size(), processors) - (channels.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // no more threads: those started and this one share the rest
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

OpcUAServer::OpcUAServer() = default;

OpcUAServer::~OpcUAServer() {
    stop();
    join_server_thread();
    server_.reset();
}

void OpcUAServer::add_child(UNode* node) {
    UNode::add_child(node);
}

void OpcUAServer::Save(pugi::xml_node& root) {
    pugi::xml_node server = root.append_child("Server");
    server.append_attribute("Port") = static_cast<unsigned>(port_);
    server.append_attribute("IsLog") = Log::enabled_ ? 1 : 0;
    server.append_attribute("MaxLogFileSize") =
        static_cast<unsigned long long>(Log::max_file_size_ >> 20);
    server.append_attribute("MaxLogFullSize") =
        static_cast<unsigned long long>(Log::max_full_size_ >> 20);
    server.append_attribute("LogWorkingDirectory") = Log::default_save_path_.string().c_str();
}

void OpcUAServer::Load(pugi::xml_node const& root) {
    if (std::string(root.name()) != "Root")
        return;
    pugi::xml_node server = root.child("Server");
    if (!server)
        return;
    if (auto a = server.attribute("Port"))
        port_ = checked_port(a.as_uint());
    if (auto a = server.attribute("IsLog"))
        Log::enabled_ = a.as_uint() != 0;
    if (auto a = server.attribute("MaxLogFileSize"))
        Log::max_file_size_ = mib_bytes(a.as_ullong());
    if (auto a = server.attribute("MaxLogFullSize"))
        Log::max_full_size_ = mib_bytes(a.as_ullong());
    if (auto a = server.attribute("LogWorkingDirectory"))
        Log::default_save_path_ = a.value();
}

void OpcUAServer::configureServer(uint16_t port) {
    opcua::ServerConfig config(port);
    config.setApplicationName("Ostrel OPC UA Server");
    config.setApplicationUri("urn:merovan:OstrelOpcUAServer");
    config.setProductUri("urn:merovan:OstrelOpcUAServer:product");
    config.setManufacturerName("IC Merovan");
    server_ = std::make_shared<opcua::Server>(std::move(config));
}

bool OpcUAServer::is_running() const {
    return server_ && server_->isRunning();
}

bool OpcUAServer::start(ProgressIndicator* progress) {
    if (is_running())
        return true;
    // The server of an earlier start ended by itself: what it started is stopped first.
    if (started_)
        stop();
    last_error_.clear();
    try {
        configureServer(port_);
        if (!server_) {
            last_error_ = "The OPC UA server could not be configured";
            return false;
        }
        run_failed_ = false;
        run_ended_ = false;
        if (!descriptors_suffice())
            return false;
        if (!create_address_space(progress)) {
            if (last_error_.empty())
                last_error_ = "The address space was not built";
            return false;
        }
        for (size_t c = 0; c < children_count(); ++c) {
            if (progress && progress->wasCanceled()) {
                last_error_ = "The start was cancelled";
                roll_back();
                return false;
            }
            if (auto* channel = dynamic_cast<Channel*>(child(c)))
                channel->Start();
        }
        if (Log::enabled_)
            Log::start();

        join_server_thread();
        // The thread holds its own share of the server, so the object outlives the thread
        // whatever happens to server_ meanwhile.
        server_thread_ = std::thread([this, server = server_] {
            try {
                server->run();
            } catch (opcua::BadListen const& e) {
                // Most often another program holds the port.
                run_error_ = "The OPC UA server cannot listen on port " + std::to_string(e.port()) +
                             ": " + e.reason().message();
                run_failed_ = true;
            } catch (std::exception const& e) {
                run_error_ = "The OPC UA server failed to run: " + std::string(e.what());
                run_failed_ = true;
            } catch (...) {
                run_error_ = "The OPC UA server failed to run: " + std::string("unknown exception");
                run_failed_ = true;
            }
            run_ended_ = true;
        });

        if (wait_until_running(progress)) {
            started_ = true;
            return true;
        }
    } catch (std::exception const& e) {
        last_error_ = e.what();
    } catch (...) {
        last_error_ = "unknown exception";
    }
    roll_back();
    return false;
}

bool OpcUAServer::wait_until_running(ProgressIndicator* progress) {
    auto const deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        if (server_->isRunning())
            return true;
        if (run_failed_) {
            last_error_ = run_error_;
            return false;
        }
        if (run_ended_) {
            last_error_ = "The OPC UA server ended before it ran";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            last_error_ = "The OPC UA server did not report running in time";
            return false;
        }
        if (progress && progress->wasCanceled()) {
            last_error_ = "The start was cancelled";
            return false;
        }
        // The server reports listening within milliseconds: short turns, and on the GUI thread
        // its events go on meanwhile.
        if (progress)
            progress->idle(kStartPollStep);
        else
            std::this_thread::sleep_for(kStartPollStep);
    }
}

size_t OpcUAServer::tcp_link_count() const {
    size_t count = 0;
    for (size_t c = 0; c < children_count(); ++c)
        if (auto const* channel = dynamic_cast<Channel const*>(child(c)))
            count += channel->tcp_link_count();
    return count;
}

bool OpcUAServer::descriptors_suffice() {
    // Every TCP link holds a socket for the whole run; the rest (the OPC UA clients' connections,
    // serial ports, journals, the channels' I/O threads) stays within a fixed allowance.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    size_t const links = tcp_link_count();
    size_t const needed = links + kDescriptorAllowance;
    if (needed <= limit.rlim_cur)
        return true;
    last_error_ = "The configuration has " + std::to_string(links) +
                  " TCP connections to controllers; with the OPC UA server's own that needs " +
                  std::to_string(needed) + " open files, but the system allows this program " +
                  std::to_string(limit.rlim_cur) +
                  ". Spread the controllers over fewer TCP routes or raise the system's open-file "
                  "limit";
    return false;
}

void OpcUAServer::roll_back() {
    if (server_) {
        try {
            server_->stop();
        } catch (...) {
        }
    }
    join_server_thread();
    stop_channels_threads();
    Log::stop();
    server_.reset();
    started_ = false;
}

void OpcUAServer::join_server_thread() {
    if (server_thread_.joinable())
        server_thread_.join();
}

void OpcUAServer::stop() {
    if (!started_ && !is_running())
        return;
    try {
        if (server_)
            server_->stop();
    } catch (...) {
        // The server is going anyway; what follows still has to be stopped.
    }
    join_server_thread();
    stop_channels_threads();
    Log::stop();
    started_ = false;
}

void OpcUAServer::stop_write_pools() {
    // Every pool is told first, so that the writes under way end together.
    for (auto const& pool : write_pools_)
        pool->close();
    for (auto const& pool : write_pools_)
        pool->stop();
    write_pools_.clear();
}

void OpcUAServer::stop_channels_threads() {
    std::vector<Channel*> channels;
    for (size_t c = 0; c < children_count(); ++c)
        if (auto* channel = dynamic_cast<Channel*>(child(c)))
            channels.push_back(channel);
    // A stop never waits for a write: every channel is marked stopping and its exchanges are
    // cancelled before the pools are joined, so a write under way ends with its current try (and
    // answers BadCommunicationError) and one still waiting for the line makes none.
    on_every_channel(channels, [](Channel& channel) {
        try {
            channel.Cancel();
        } catch (...) {
            // Only a failed allocation; its Stop cancels again.
        }
    });
    // No client write may reach a controller whose channel is going.
    stop_write_pools();
    // The channels stop side by side: each ends its own threads and closes its own links.
    on_every_channel(channels, [](Channel& channel) {
        try {
            channel.Stop();
        } catch (...) {
        }
    });
}

}  // namespace ostrel
