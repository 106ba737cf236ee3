// The configuration file: "Root" with "Server", then one "Channel" per channel with its
// "Device" elements and their "Tag" elements.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// Line numbers of offsets into a text, counted on from the offset asked before: the loader asks
// in document order, so a file whose every tag is named in a warning is still counted once.
class LineCounter {
public:
    explicit LineCounter(std::string const& text) : text_(text) {}

    // "path:line: " for the element or error at `offset`.
    std::string prefix(std::string const& path, ptrdiff_t offset) {
        return path + ":" + std::to_string(line(offset)) + ": ";
    }

    size_t line(ptrdiff_t offset) {
        size_t const end = offset < 0 ? 0 : std::min(text_.size(), static_cast<size_t>(offset));
        if (end < position_) {
            position_ = 0;
            line_ = 1;
        }
        line_ += static_cast<size_t>(std::count(text_.begin() + static_cast<ptrdiff_t>(position_),
                                                text_.begin() + static_cast<ptrdiff_t>(end), '\n'));
        position_ = end;
        return line_;
    }

private:
    std::string const& text_;
    size_t position_ = 0;
    size_t line_ = 1;
};

// For the one error a file can end with.
std::string line_prefix(std::string const& path, std::string const& text, ptrdiff_t offset) {
    return LineCounter(text).prefix(path, offset);
}

// Reads `path` into `doc`, keeping its text for line numbers. Empty `error` when the file is a
// configuration document: well-formed XML whose document element is "Root".
std::string parse_config(std::string const& path, std::string& text, pugi::xml_document& doc) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return path + ": cannot be opened: " + std::strerror(errno);
    // Read in one piece where the size is known (a plant's file runs to hundreds of megabytes).
    in.seekg(0, std::ios::end);
    std::streamoff const size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        in.read(text.data(), size);
        text.resize(static_cast<size_t>(in.gcount()));
    } else {
        in.clear();
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    if (in.bad())
        return path + ": cannot be read";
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

// Names longer than a node name may be: the first one, with its line, or empty. Stops early
// (with `cancelled` set) when `progress` says so.
std::string check_names(std::string const& file, std::string const& text,
                        pugi::xml_node const& root, ProgressIndicator* progress, bool& cancelled) {
    std::string error;
    size_t checked = 0;
    auto check = [&](pugi::xml_node const& element, char const* attribute, char const* what) {
        if (!error.empty() || cancelled)
            return;
        if (progress && ++checked % 4096 == 0 && progress->wasCanceled()) {
            cancelled = true;
            return;
        }
        size_t const length = UNode::name_length(element.attribute(attribute).value());
        if (length > UNode::kMaxNameLength)
            error = line_prefix(file, text, element.offset_debug()) + "the " + what + " is " +
                    std::to_string(length) + " characters long; at most " +
                    std::to_string(UNode::kMaxNameLength) + " are allowed";
    };
    for (pugi::xml_node channel : root.children("Channel")) {
        check(channel, "Name", "channel's name");
        for_each_element(channel, [&](pugi::xml_node const& device) {
            check(device, "Name", "controller's name");
            for_each_element(device, [&](pugi::xml_node const& tag) {
                check(tag, "Name", "tag's name");
                check(tag, "Folder", "tag's folder name");
            });
        });
        if (!error.empty() || cancelled)
            break;
    }
    return error;
}

// A file read and parsed on a thread of its own, so that the caller can give up waiting: the
// parse itself cannot be interrupted, and a plant's file takes a good part of a second.
struct ParsedFile {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string error;
    std::string text;
    pugi::xml_document doc;
};

// The parse of `file`; null when `progress` was cancelled first (the parse then ends unseen and
// frees what it made).
std::shared_ptr<ParsedFile> parse_cancellably(std::string const& file,
                                              ProgressIndicator* progress) {
    auto parsed = std::make_shared<ParsedFile>();
    auto parse = [parsed, file] {
        std::string error;
        try {
            error = parse_config(file, parsed->text, parsed->doc);
        } catch (std::exception const& e) {
            error = file + ": cannot be read: " + e.what();
        }
        {
            std::lock_guard<std::mutex> lock(parsed->mutex);
            parsed->error = std::move(error);
            parsed->done = true;
        }
        parsed->finished.notify_all();
    };
    if (!progress) {
        parse();
        return parsed;
    }
    std::thread(parse).detach();
    std::unique_lock<std::mutex> lock(parsed->mutex);
    while (!parsed->finished.wait_for(lock, std::chrono::milliseconds(20),
                                      [&] { return parsed->done; }))
        if (progress->wasCanceled())
            return nullptr;
    return parsed;
}

// Progress and cancel of a long loop, asked for every so many steps only: both cost a call
// across threads, and a configuration has hundreds of thousands of tags.
class ProgressSteps {
public:
    static constexpr int kRange = 1000;

    // `total` steps make the whole range.
    ProgressSteps(ProgressIndicator* progress, size_t total)
        : progress_(progress), total_(total == 0 ? 1 : total) {
        if (progress_) {
            progress_->setRange(0, kRange);
            progress_->setValue(0);
        }
    }

    // One step more; false once the operator cancelled.
    bool advance() { return advance_to(position_ + 1); }
    bool advance_to(size_t position) {
        position_ = position;
        if (!progress_ || cancelled_)
            return !cancelled_;
        if (++calls_ % kStride == 0) {
            cancelled_ = progress_->wasCanceled();
            progress_->setValue(static_cast<int>(std::min(position_, total_) * kRange / total_));
        }
        return !cancelled_;
    }
    bool cancelled() const { return cancelled_; }
    // The whole range reached; false when the operator cancelled meanwhile.
    bool finish() {
        if (progress_ && !cancelled_) {
            cancelled_ = progress_->wasCanceled();
            progress_->setValue(kRange);
        }
        return !cancelled_;
    }

private:
    static constexpr size_t kStride = 256;

    ProgressIndicator* progress_;
    size_t total_;
    size_t position_ = 0;
    size_t calls_ = 0;
    bool cancelled_ = false;
};

// The first step of a load: `file` parsed and its names checked, nothing added to any tree.
// False when `progress` was cancelled on the way; else `error` is empty, or says why the file is
// refused as a whole.
bool read_file(std::string const& file, ProgressIndicator* progress,
               std::shared_ptr<ParsedFile>& parsed, std::string& error) {
    if (progress) {
        // No position is known until the text is parsed.
        progress->setRange(0, 0);
        if (progress->wasCanceled())
            return false;
    }
    parsed = parse_cancellably(file, progress);
    if (!parsed)
        return false;
    error = parsed->error;
    if (!error.empty())
        return true;
    bool cancelled = false;
    error = check_names(file, parsed->text, parsed->doc.child("Root"), progress, cancelled);
    return !cancelled;
}

// A "Device" element into `channel` with its tags. A controller of a type without a model is
// skipped, and a tag that names no point of its model is kept as it is (a file that is saved
// again keeps it) but never polled; each is told in `warnings`.
void add_device(std::string const& file, LineCounter& lines, ProgressSteps& steps, Channel& channel,
                pugi::xml_node const& device_element, std::vector<std::string>& warnings) {
    int const type = Device::ReadType(device_element);
    std::unique_ptr<Device> device = CreateDevice(static_cast<Device::Type>(type));
    if (!device) {
        warnings.push_back(lines.prefix(file, device_element.offset_debug()) + "controller \"" +
                           device_element.attribute("Name").value() + "\" skipped: type " +
                           std::to_string(type) + " has no model");
        return;
    }
    device->Load(device_element);
    Device* owned = device.release();
    channel.add_child(owned);
    for_each_element(device_element, [&](pugi::xml_node const& tag_element) {
        if (!steps.advance_to(static_cast<size_t>(tag_element.offset_debug())))
            return;
        auto tag = std::make_unique<Tag>();
        tag->Load(tag_element);
        if (!owned->NamesPoint(*tag))
            warnings.push_back(lines.prefix(file, tag_element.offset_debug()) + "tag \"" +
                               tag->folder_ + "." + tag->name() + "\" of controller \"" +
                               owned->name() + "\" names no point of its model (Type " +
                               std::to_string(tag->type_) + ", Variable " +
                               std::to_string(tag->variable_) + ", Number " +
                               std::to_string(tag->number_) + "): it reads BadConfigurationError");
        owned->add_tag(std::move(tag));
    });
}

// The second step: the channels of the parsed file added to `server`, each as far as it was
// read. False when `progress` was cancelled on the way.
bool add_channels(OpcUAServer& server, std::string const& file, ParsedFile const& parsed,
                  ProgressIndicator* progress, std::vector<std::string>& warnings) {
    ProgressSteps steps(progress, parsed.text.size());
    LineCounter lines(parsed.text);
    for (pugi::xml_node channel_element : parsed.doc.child("Root").children("Channel")) {
        auto made = std::make_unique<Channel>();
        made->Load(channel_element);
        Channel* channel = made.get();
        server.add_child(made.release());
        for_each_element(channel_element, [&](pugi::xml_node const& device_element) {
            if (!steps.cancelled())
                add_device(file, lines, steps, *channel, device_element, warnings);
        });
        if (steps.cancelled())
            return false;
    }
    return steps.finish();
}

}  // namespace

char const* const OpcUAServer::kLoadCancelled = "reading cancelled";

std::string OpcUAServer::default_config_path() {
    return (local_appdata_path() / "Config.xml").string();
}

bool OpcUAServer::save_config_file(std::string const& path, ProgressIndicator* progress) {
    save_error_.clear();
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("Root");
        if (!root)
            throw std::bad_alloc();
        Save(root);
        // Progress in tag slots; the text and the write that follow are short beside the tree.
        ProgressSteps steps(progress, valid_tag_count());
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
                    if (!steps.advance())
                        return false;
                    if (Tag* tag = device->tag(k)) {
                        pugi::xml_node tag_element = device_element.append_child("Tag");
                        tag->Save(tag_element);
                    }
                }
            }
        }
        std::ostringstream text;
        doc.save(text, "\t", pugi::format_indent, pugi::encoding_auto);
        if (!steps.finish())
            return false;  // cancelled: nothing written, nothing to report
        save_error_ = replace_file(resolve(path), text.str());
    } catch (std::exception const& e) {
        save_error_ = resolve(path) + ": " + e.what();
    } catch (...) {
        save_error_ = resolve(path) + ": cannot be written";
    }
    return save_error_.empty();
}

bool OpcUAServer::load_config_file(std::string const& path, ProgressIndicator* progress) {
    std::string const file = resolve(path);
    load_warnings_.clear();
    load_cancelled_ = false;
    std::shared_ptr<ParsedFile> parsed;
    bool cancelled = !read_file(file, progress, parsed, load_error_);
    if (!cancelled && !load_error_.empty())
        return false;
    try {
        cancelled = cancelled || !add_channels(*this, file, *parsed, progress, load_warnings_);
        // The server's settings (its port, the process's journal) come only with a whole load:
        // a cancelled or failed one leaves the journal as it was.
        if (!cancelled)
            Load(parsed->doc.child("Root"));
    } catch (std::exception const& e) {
        // Whatever was read before stays in the tree.
        load_error_ = file + ": reading stopped: " + e.what();
    } catch (...) {
        load_error_ = file + ": reading stopped";
    }
    if (cancelled) {
        load_error_ = file + ": " + kLoadCancelled;
        load_cancelled_ = true;
    }
    return load_error_.empty() && !cancelled;
}

}  // namespace ostrel
