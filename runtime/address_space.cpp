// The address space of a server start: one object for the root, one per channel and controller,
// the tag-folder objects, and one variable per published tag whose value is served by its
// controller's data source.

#include <exception>
#include <string>
#include <unordered_map>

#include "model/device.h"
#include "model/tag.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/ua/nodeids.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"
#include "runtime/trace.h"

namespace ostrel {

namespace {

opcua::NodeId const kHasComponent(opcua::ua::ReferenceTypeId::HasComponent);
opcua::NodeId const kBaseObjectType(opcua::ua::ObjectTypeId::BaseObjectType);
opcua::NodeId const kBaseDataVariableType(opcua::ua::VariableTypeId::BaseDataVariableType);
opcua::LocalizedText display_name(std::string const& text) {
    return opcua::LocalizedText("ru-RU", text);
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

bool OpcUAServer::create_address_space(ProgressIndicator* progress) {
    if (!server_)
        return false;
    opcua::Server& server = *server_;
    // The id of the node being added, so that a refused node can be named.
    std::string current_id = name();
    try {
        if (progress)
            progress->setRange(0, static_cast<int>(valid_tag_count()));
        opcua::NodeId const root_id = add_object(
            server, opcua::NodeId(opcua::ua::ObjectId::ObjectsFolder),
            current_id, {});
        size_t base = 0;
        for (size_t c = 0; c < children_count(); ++c) {
            auto* channel = dynamic_cast<Channel*>(child(c));
            if (!channel)
                continue;
            current_id = channel->path();
            opcua::NodeId const channel_id =
                add_object(server, root_id, current_id,
                           opcua::ObjectAttributes().setDisplayName(display_name(channel->name())));
            for (size_t d = 0; d < channel->children_count(); ++d) {
                auto* device = dynamic_cast<Device*>(channel->child(d));
                if (!device)
                    continue;
                std::string const device_path = device->path();
                current_id = device_path;
                opcua::NodeId const device_id = add_object(
                    server, channel_id, current_id,
                    opcua::ObjectAttributes().setDisplayName(display_name(device->name())));
                opcua::Node<opcua::Server> device_node(server, device_id);
                // Each folder is asked for once: a controller has up to thousands of folders,
                // and every lookup browses all the children made so far.
                std::unordered_map<std::string, opcua::NodeId> folders;
                size_t const count = device->tags_count();
                for (size_t k = 0; k < count; ++k) {
                    if (progress && progress->wasCanceled()) {
                        last_error_ = "The address-space build was cancelled";
                        return false;
                    }
                    Tag* tag = device->tag(k);
                    if (!tag) {
                        if (progress)
                            progress->setValue(static_cast<int>(base + k));
                        continue;
                    }
                    if (tag->status_ != Tag::Active)
                        continue;
                    current_id = device_path + "." + tag->folder_;
                    auto folder = folders.find(tag->folder_);
                    if (folder == folders.end())
                        folder = folders
                                     .emplace(tag->folder_,
                                              Tag::CreateFolder(device_node, tag->folder_).id())
                                     .first;
                    opcua::NodeId const& folder_id = folder->second;
                    current_id += "." + tag->name();
                    opcua::VariableAttributes attributes;
                    attributes.setDisplayName(display_name(tag->name()))
                        .setDataType(opcua::NodeId(tag->data_type_id_))
                        .setAccessLevel(tag->access_level_)
                        .setValueRank(-1);
                    opcua::NodeId const id = opcua::services::addVariable(
                        server, folder_id, opcua::NodeId(1, current_id), current_id, attributes,
                        kBaseDataVariableType, kHasComponent);
                    device->BindNodeTag(id, tag);
                    server.setVariableNodeValueBackend(
                        id, opcua::ValueBackendDataSource{device->read_callback(),
                                                          device->write_callback()});
                    if (progress)
                        progress->setValue(static_cast<int>(base + k));
                }
                base += count;
            }
        }
        return true;
    } catch (opcua::BadStatus const& e) {
        last_error_ = "Node " + current_id + " was refused: " + e.what();
    } catch (std::exception const& e) {
        last_error_ = "Address-space build failed at " + current_id + ": " + e.what();
    } catch (...) {
        last_error_ = "Address-space build failed at " + current_id;
    }
    trace_line(last_error_);
    return false;
}

}  // namespace ostrel
