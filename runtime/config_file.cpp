// The configuration file: "Root" with "Server", then one "Channel" per channel with its
// "Device" elements and their "Tag" elements.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "model/device.h"
#include "model/paths.h"
#include "model/tag.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"

namespace ostrel {

namespace {

std::string resolve(std::string const& path) {
    return path.empty() ? OpcUAServer::default_config_path() : path;
}

bool write_all(int fd, std::string const& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `text` to a new file beside `path` and renames it into place, so that a save that
// fails on the way leaves an existing file as it was.
bool replace_file(std::string const& path, std::string const& text) {
    static std::atomic<unsigned> counter{0};
    std::string const temporary =
        path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

// Element children only: comments, processing instructions or text are no controllers or tags.
template <class F>
void for_each_element(pugi::xml_node const& parent, F&& f) {
    for (pugi::xml_node node : parent.children())
        if (node.type() == pugi::node_element)
            f(node);
}

}  // namespace

std::string OpcUAServer::default_config_path() {
    return (local_appdata_path() / "Config.xml").string();
}

bool OpcUAServer::save_config_file(std::string const& path) {
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("Root");
        if (!root)
            return false;
        Save(root);
        for (size_t c = 0; c < children_count(); ++c) {
            UNode* channel = child(c);
            pugi::xml_node channel_element = root.append_child("Channel");
            channel->Save(channel_element);
            for (size_t d = 0; d < channel->children_count(); ++d) {
                auto* device = dynamic_cast<Device*>(channel->child(d));
                if (!device)
                    continue;
                pugi::xml_node device_element = channel_element.append_child("Device");
                device->Save(device_element);
                for (size_t k = 0; k < device->tags_count(); ++k) {
                    if (Tag* tag = device->tag(k)) {
                        pugi::xml_node tag_element = device_element.append_child("Tag");
                        tag->Save(tag_element);
                    }
                }
            }
        }
        std::ostringstream text;
        doc.save(text, "\t", pugi::format_indent, pugi::encoding_auto);
        return replace_file(resolve(path), text.str());
    } catch (...) {
        return false;
    }
}

void OpcUAServer::load_config_file(std::string const& path) {
    try {
        pugi::xml_document doc;
        if (!doc.load_file(resolve(path).c_str(), pugi::parse_default, pugi::encoding_auto))
            return;
        pugi::xml_node root = doc.child("Root");
        if (!root)
            return;
        Load(root);
        for (pugi::xml_node channel_element : root.children("Channel")) {
            auto made = std::make_unique<Channel>();
            made->Load(channel_element);
            Channel* channel = made.get();
            add_child(made.release());
            for_each_element(channel_element, [&](pugi::xml_node const& device_element) {
                std::unique_ptr<Device> device =
                    Device::Create(static_cast<Device::Type>(Device::ReadType(device_element)));
                if (!device)
                    return;
                device->Load(device_element);
                Device* owned = device.release();
                channel->add_child(owned);
                for_each_element(device_element, [&](pugi::xml_node const& tag_element) {
                    auto tag = std::make_unique<Tag>();
                    tag->Load(tag_element);
                    owned->add_tag(std::move(tag));
                });
            });
        }
    } catch (...) {
        // Whatever was read before stays in the tree.
    }
}

}  // namespace ostrel
