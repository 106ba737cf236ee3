// The address space of a server start: one object for the root, one per channel and controller,
// the tag-folder objects, and one variable per published tag whose value is served by its
// controller's data source.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/device.h"
#include "model/tag.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/ua/nodeids.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"
#include "runtime/trace.h"
#include "runtime/write_worker.h"

namespace ostrel {

namespace {

opcua::NodeId const kHasComponent(opcua::ua::ReferenceTypeId::HasComponent);
opcua::NodeId const kBaseObjectType(opcua::ua::ObjectTypeId::BaseObjectType);
opcua::NodeId const kBaseDataVariableType(opcua::ua::VariableTypeId::BaseDataVariableType);
opcua::LocalizedText display_name(std::string const& text) {
    return opcua::LocalizedText("ru-RU", text);
}

using LoopPost = opcua::Server::LoopPost;

// The client writes to one controller that the request being handled makes: gathered on the
// server's thread while its handler runs (every item of a Write comes in one handler) and posted
// to the controller's queue as one request when the handler is done, so that a Write of many
// values goes whole and counts once against the queue's bound. The items go in order, and once
// one is left unanswered after the controller's tries, every later one fails at once without a
// try of its own: the request costs the line what one write to a silent controller costs.
// Touched on the server's thread only.
class WriteGathering {
public:
    using Done = std::function<void(opcua::StatusCode)>;
    // One item's write: its status, and whether the controller left it unanswered.
    struct Outcome {
        opcua::StatusCode status;
        bool unanswered;
    };
    using ItemWrite = std::function<Outcome()>;

    WriteGathering(WriteQueue queue, LoopPost loop)
        : queue_(std::move(queue)), loop_(std::move(loop)) {}

    // One item's write, `done` told its outcome.
    static void add(std::shared_ptr<WriteGathering> const& self, ItemWrite write, Done done) {
        if (self->jobs_.empty()) {
            self->failing_ = std::make_shared<std::atomic<bool>>(false);
            if (!(self->loop_ && self->loop_([self] { self->post(); }))) {
                // No loop to tell the request's end: the write is a request of its own.
                post(self->queue_, {item_job(std::move(write), done, self->failing_)}, {done});
                return;
            }
        }
        self->jobs_.push_back(item_job(std::move(write), done, self->failing_));
        self->dones_.push_back(std::move(done));
    }

private:
    // The request's items run one after another, never two at once: `failing` is told by one
    // and read by the next.
    static WritePool::Job item_job(ItemWrite write, Done done,
                                   std::shared_ptr<std::atomic<bool>> failing) {
        return [write = std::move(write), done = std::move(done), failing = std::move(failing)] {
            if (failing->load()) {
                done(opcua::status::BadCommunicationError);
                return;
            }
            Outcome const outcome = write();
            if (outcome.unanswered)
                failing->store(true);
            done(outcome.status);
        };
    }
    void post() { post(queue_, std::exchange(jobs_, {}), std::exchange(dones_, {})); }
    static void post(WriteQueue const& queue, std::vector<WritePool::Job> jobs,
                     std::vector<Done> const& dones) {
        // A request whose turn is refused (its controller rests, or a stop came, or its parked
        // writes failed with the controller's poll) fails whole, without a try.
        auto refuse = [dones] {
            for (Done const& done : dones)
                done(opcua::status::BadCommunicationError);
        };
        opcua::StatusCode refused = opcua::status::Good;
        switch (queue.post(std::move(jobs), std::move(refuse))) {
            case WritePool::Posted::Queued:
                return;
            case WritePool::Posted::Full:
                refused = opcua::status::BadResourceUnavailable;
                break;
            case WritePool::Posted::Stopping:
                refused = opcua::status::BadShutdown;
                break;
        }
        for (Done const& done : dones)
            done(refused);
    }

    WriteQueue const queue_;
    LoopPost const loop_;
    std::vector<WritePool::Job> jobs_;
    std::vector<Done> dones_;
    // Whether the controller left an item of the request being gathered unanswered.
    std::shared_ptr<std::atomic<bool>> failing_;
};

// The value back end of one tag: reads served at once, client writes gathered for the
// controller's queue in its channel's write pool (the synchronous write runs there) and answered
// when the controller has answered. A request that finds the controller's queue full is answered
// at once.
opcua::ValueBackendDataSource tag_backend(Device const& device,
                                          std::shared_ptr<WriteGathering> const& writes) {
    opcua::ValueBackendDataSource backend;
    backend.read = device.read_callback();
    backend.write = device.write_callback();
    backend.writeAsync = [writes, write = device.write_callback()](
                             opcua::NodeId const& id, opcua::DataValue const& value,
                             opcua::NumericRange const*,
                             std::function<void(opcua::StatusCode)> done) {
        auto item = [write, id, value]() -> WriteGathering::Outcome {
            opcua::StatusCode result = opcua::status::BadInternalError;
            // The pool took the request's turn on the line before its first write.
            Device::TurnTaken const turn;
            try {
                result = write(id, value, nullptr);
            } catch (opcua::BadStatus const& e) {
                result = e.code();
            } catch (...) {
            }
            return {result, turn.unanswered()};
        };
        WriteGathering::add(writes, std::move(item), std::move(done));
    };
    return backend;
}

// The gate of a controller's write queue: each request takes the controller's turn on its line.
WritePool::Gate write_gate(Device& device) {
    return [&device](std::function<void(bool go)> settle) {
        return device.AdmitWrite(std::move(settle));
    };
}

// Adds an object with a namespace-1 string id that is also its browse-name text.
opcua::NodeId add_object(opcua::Server& server, opcua::NodeId const& parent, std::string const& id,
                         opcua::ObjectAttributes const& attributes) {
    return opcua::services::addObject(server, parent, opcua::NodeId(1, id), id, attributes,
                                      kBaseObjectType, kHasComponent);
}

}  // namespace

size_t OpcUAServer::valid_tag_count() const {
    size_t count = 0;
    for (size_t c = 0; c < children_count(); ++c) {
        UNode* channel = child(c);
        for (size_t d = 0; d < channel->children_count(); ++d)
            if (auto* device = dynamic_cast<Device*>(channel->child(d)))
                count += device->tags_count();
    }
    return count;
}

namespace {

// One address-space build: the server, the progress shown to the operator, and the id of the node
// being added, so that a refused node can be named.
class AddressSpaceBuild {
public:
    AddressSpaceBuild(opcua::Server& server, ProgressIndicator* progress, std::string root)
        : current_id(std::move(root)),
          server_(server),
          progress_(progress),
          loop_(server.loopPost()) {}

    // The controller's object below its channel's and a variable for each published tag, filed
    // in its folder object, their client writes handed to `queue`; a value changes no faster than
    // the channel polls, every `poll_period_ms`. False when the operator cancelled.
    bool add_device(Device& device, opcua::NodeId const& channel_id, WriteQueue const& queue,
                    double poll_period_ms) {
        auto const writes = std::make_shared<WriteGathering>(queue, loop_);
        std::string const device_path = device.path();
        current_id = device_path;
        opcua::NodeId const device_id =
            add_object(server_, channel_id, current_id,
                       opcua::ObjectAttributes().setDisplayName(display_name(device.name())));
        opcua::Node<opcua::Server> device_node(server_, device_id);
        // Each folder is asked for once: a controller has up to thousands of folders, and every
        // lookup browses all the children made so far.
        std::unordered_map<std::string, opcua::NodeId> folders;
        size_t const count = device.tags_count();
        for (size_t k = 0; k < count; ++k) {
            if (progress_ && progress_->wasCanceled())
                return false;
            Tag* tag = device.tag(k);
            if (!tag) {
                show_progress(base_ + k);
                continue;
            }
            if (tag->status_ != Tag::Active)
                continue;
            current_id = device_path + "." + tag->folder_;
            auto folder = folders.find(tag->folder_);
            if (folder == folders.end())
                folder =
                    folders.emplace(tag->folder_, Tag::CreateFolder(device_node, tag->folder_).id())
                        .first;
            current_id += "." + tag->name();
            add_variable(device, *tag, folder->second, writes, poll_period_ms);
            show_progress(base_ + k);
        }
        base_ += count;
        return true;
    }

    std::string current_id;

private:
    // The tag's variable, its value served by the controller's data source and its client writes
    // gathered for the controller's write queue. Its MinimumSamplingInterval is the poll period,
    // so that an item on it samples no faster than a new value can come (OPC 10000-3, 5.6.2).
    void add_variable(Device& device, Tag& tag, opcua::NodeId const& folder_id,
                      std::shared_ptr<WriteGathering> const& writes, double poll_period_ms) {
        opcua::VariableAttributes attributes;
        attributes.setDisplayName(display_name(tag.name()))
            .setDataType(opcua::NodeId(tag.data_type_id_))
            .setAccessLevel(tag.access_level_)
            .setValueRank(-1)
            .setMinimumSamplingInterval(poll_period_ms);
        opcua::NodeId const id = opcua::services::addVariable(
            server_, folder_id, opcua::NodeId(1, current_id), current_id, attributes,
            kBaseDataVariableType, kHasComponent);
        device.BindNodeTag(id, &tag);
        server_.setVariableNodeValueBackend(id, tag_backend(device, writes));
    }

    void show_progress(size_t slot) {
        if (progress_)
            progress_->setValue(static_cast<int>(slot));
    }

    opcua::Server& server_;
    ProgressIndicator* progress_;
    LoopPost const loop_;
    size_t base_ = 0;  // the tag slots of the controllers done so far
};

}  // namespace

bool OpcUAServer::create_address_space(ProgressIndicator* progress) {
    if (!server_)
        return false;
    opcua::Server& server = *server_;
    stop_write_pools();
    AddressSpaceBuild build(server, progress, name());
    try {
        if (progress)
            progress->setRange(0, static_cast<int>(valid_tag_count()));
        opcua::NodeId const root_id = add_object(
            server, opcua::NodeId(opcua::ua::ObjectId::ObjectsFolder), build.current_id, {});
        for (size_t c = 0; c < children_count(); ++c) {
            auto* channel = dynamic_cast<Channel*>(child(c));
            if (!channel)
                continue;
            build.current_id = channel->path();
            opcua::NodeId const channel_id =
                add_object(server, root_id, build.current_id,
                           opcua::ObjectAttributes().setDisplayName(display_name(channel->name())));
            // A serial line carries one exchange at a time; an Ethernet channel's controllers
            // are written to side by side, each behind its own writes only.
            auto const pool = std::make_shared<WritePool>(
                channel->type() == Channel::Serial ? 1 : WritePool::kEthernetWorkers);
            write_pools_.push_back(pool);
            for (size_t d = 0; d < channel->children_count(); ++d) {
                auto* device = dynamic_cast<Device*>(channel->child(d));
                if (!device)
                    continue;
                if (!build.add_device(*device, channel_id,
                                      WriteQueue(pool, pool->add_queue(write_gate(*device))),
                                      channel->effective_update_period())) {
                    last_error_ = "The address-space build was cancelled";
                    return false;
                }
            }
        }
        return true;
    } catch (opcua::BadStatus const& e) {
        last_error_ = "Node " + build.current_id + " was refused: " + e.what();
    } catch (std::exception const& e) {
        last_error_ = "Address-space build failed at " + build.current_id + ": " + e.what();
    } catch (...) {
        last_error_ = "Address-space build failed at " + build.current_id;
    }
    trace_line(last_error_);
    return false;
}

}  // namespace ostrel
