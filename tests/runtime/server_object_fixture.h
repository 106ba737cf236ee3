#pragma once

// Small configuration trees for the tests of the server object, its channels, its address space
// and its configuration file, and a temporary directory that goes away with the test.

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "controllers/device_models.h"
#include "eventually.h"
#include "model/device.h"
#include "model/tag.h"
#include "runtime/channel.h"
#include "runtime/log.h"
#include "runtime/opcua_server.h"
#include "temp_dir.h"

namespace ostrel::testing {

inline std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The journal settings are process-wide; every test that touches them gets the defaults back.
class LogSettingsScope {
public:
    LogSettingsScope() : enabled_(Log::enabled_), dir_(Log::default_save_path_) {}
    ~LogSettingsScope() {
        Log::stop();
        Log::enabled_ = enabled_;
        Log::default_save_path_ = dir_;
        Log::max_file_size_ = Log::kDefaultMaxFileSize;
        Log::max_full_size_ = Log::kDefaultMaxFullSize;
    }

private:
    bool enabled_;
    std::filesystem::path dir_;
};

inline Channel* add_channel(OpcUAServer& root, std::string const& name, Channel::Type type,
                            std::string const& link = "") {
    auto* channel = new Channel(type, link);
    channel->set_name(name);
    root.add_child(channel);
    return channel;
}

// A controller of the model `type` with its whole tag set; the tags for which `publish` holds are
// published.
inline Device* add_device(Channel& channel, std::string const& name, Device::Type type,
                          std::function<bool(Tag const&)> publish = {}) {
    std::unique_ptr<Device> made = CreateDevice(type);
    Device* device = made.release();
    device->set_name(name);
    channel.add_child(device);
    device->CreateTags();
    if (publish)
        device->SetTagsStatus(Tag::Available, Tag::Active, publish);
    return device;
}

inline Tag* find_tag(Device& device, std::function<bool(Tag const&)> pred) {
    for (size_t k = 0; k < device.tags_count(); ++k)
        if (Tag* tag = device.tag(k); tag && pred(*tag))
            return tag;
    return nullptr;
}

// Threads of this process, as the kernel lists them.
inline size_t thread_count() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

// Open file descriptors of this process (sockets and serial ports included).
inline size_t open_descriptors() {
    size_t n = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n += entry.path().filename().string()[0] != '.';
    return n;
}

}  // namespace ostrel::testing
