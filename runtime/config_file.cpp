// The configuration file: "Root" with "Server", then one "Channel" per channel with its
// "Device" elements and their "Tag" elements.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <system_error>

#include "controllers/device_models.h"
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

// The file a save must replace: `path`, or the file its chain of symbolic links ends at, so that
// an installed configuration that is a link keeps being one and its target gets the text.
std::string link_target(std::string const& path) {
    namespace fs = std::filesystem;
    fs::path file = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, ec)); ++hops) {
        fs::path const next = fs::read_symlink(file, ec);
        if (ec)
            break;
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    return file.string();
}

// Writes `text` to a new file beside the file to replace and renames it into place, so that a
// save that fails or is killed on the way leaves the existing file as it was. The new file takes
// the old one's permission bits: a private configuration stays private. Empty on success, else
// the system's reason.
std::string replace_file(std::string const& path, std::string const& text) {
    static std::atomic<unsigned> counter{0};
    std::string const target = link_target(path);
    std::string const temporary =
        target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    auto const failure = [&target](int code) {
        return target + ": cannot be written: " + std::generic_category().message(code);
    };
    struct stat old {};
    bool const existed = ::stat(target.c_str(), &old) == 0;
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return failure(errno);
    int code = 0;
    if ((existed && ::fchmod(fd, old.st_mode & 07777) != 0) || !write_all(fd, text) ||
        ::fsync(fd) != 0)
        code = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && std::rename(temporary.c_str(), target.c_str()) == 0)
        return {};
    if (code == 0)
        code = errno;
    ::unlink(temporary.c_str());
    return failure(code);
}

std::string line_prefix(std::string const& path, std::string const& text, ptrdiff_t offset) {
    size_t const end = offset < 0 ? 0 : std::min(text.size(), static_cast<size_t>(offset));
    auto const line =
        1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n');
    return path + ":" + std::to_string(line) + ": ";
}

// Reads `path` into `doc`, keeping its text for line numbers. Empty `error` when the file is a
// configuration document: well-formed XML whose document element is "Root".
std::string parse_config(std::string const& path, std::string& text, pugi::xml_document& doc) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return path + ": cannot be opened: " + std::strerror(errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return path + ": cannot be read";
    text = content.str();
    pugi::xml_parse_result const parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        return line_prefix(path, text, parsed.offset) + parsed.description();
    pugi::xml_node const element = doc.document_element();
    if (!doc.child("Root"))
        return line_prefix(path, text, element.offset_debug()) + "the document element is \"" +
               element.name() + "\", not \"Root\"";
    return {};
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
    save_error_.clear();
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("Root");
        if (!root)
            throw std::bad_alloc();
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
        save_error_ = replace_file(resolve(path), text.str());
    } catch (std::exception const& e) {
        save_error_ = resolve(path) + ": " + e.what();
    } catch (...) {
        save_error_ = resolve(path) + ": cannot be written";
    }
    return save_error_.empty();
}

std::string OpcUAServer::check_config_file(std::string const& path) {
    std::string text;
    pugi::xml_document doc;
    return parse_config(resolve(path), text, doc);
}

bool OpcUAServer::load_config_file(std::string const& path) {
    std::string const file = resolve(path);
    load_warnings_.clear();
    std::string text;
    pugi::xml_document doc;
    load_error_ = parse_config(file, text, doc);
    if (!load_error_.empty())
        return false;
    try {
        pugi::xml_node root = doc.child("Root");
        Load(root);
        for (pugi::xml_node channel_element : root.children("Channel")) {
            auto made = std::make_unique<Channel>();
            made->Load(channel_element);
            Channel* channel = made.get();
            add_child(made.release());
            for_each_element(channel_element, [&](pugi::xml_node const& device_element) {
                int const type = Device::ReadType(device_element);
                std::unique_ptr<Device> device = CreateDevice(static_cast<Device::Type>(type));
                if (!device) {
                    load_warnings_.push_back(
                        line_prefix(file, text, device_element.offset_debug()) + "controller \"" +
                        device_element.attribute("Name").value() + "\" skipped: type " +
                        std::to_string(type) + " has no model");
                    return;
                }
                device->Load(device_element);
                Device* owned = device.release();
                channel->add_child(owned);
                for_each_element(device_element, [&](pugi::xml_node const& tag_element) {
                    auto tag = std::make_unique<Tag>();
                    tag->Load(tag_element);
                    // Kept as it is (a file that is saved again keeps it), never polled.
                    if (!owned->NamesPoint(*tag))
                        load_warnings_.push_back(
                            line_prefix(file, text, tag_element.offset_debug()) + "tag \"" +
                            tag->folder_ + "." + tag->name() + "\" of controller \"" +
                            owned->name() + "\" names no point of its model (Type " +
                            std::to_string(tag->type_) + ", Variable " +
                            std::to_string(tag->variable_) + ", Number " +
                            std::to_string(tag->number_) + "): it reads BadConfigurationError");
                    owned->add_tag(std::move(tag));
                });
            });
        }
    } catch (std::exception const& e) {
        // Whatever was read before stays in the tree.
        load_error_ = file + ": reading stopped: " + e.what();
    } catch (...) {
        load_error_ = file + ": reading stopped";
    }
    return load_error_.empty();
}

}  // namespace ostrel
