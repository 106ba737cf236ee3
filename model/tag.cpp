#include "model/tag.h"

#include <cstring>
#include <pugixml.hpp>

#include "model/xml_number.h"
#include "opcua/server.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/services/view.h"
#include "opcua/ua/nodeids.h"

namespace ostrel {

Tag::Tag(int type, int variable, opcua::ua::DataTypeId data_type, opcua::AccessLevel access_level,
         unsigned number, std::string const& folder, std::string const& name,
         std::string const& description, Status status)
    : type_(static_cast<Type>(type)),
      status_(status),
      variable_(variable),
      data_type_id_(data_type),
      access_level_(access_level),
      number_(number),
      description_(description),
      folder_(folder) {
    set_name(name);
}

Tag::~Tag() = default;

void Tag::Load(pugi::xml_node const& element) {
    UNode::Load(element);

    // Older files mark a placeholder with Type 5 and Id 1: only its name is kept.
    pugi::xml_attribute const type = element.attribute("Type");
    pugi::xml_attribute const id = element.attribute("Id");
    if (type && id && xml_long(type.value()) == 5 && xml_long(id.value()) == 1)
        return;

    for (pugi::xml_attribute a : element.attributes()) {
        char const* n = a.name();
        char const* v = a.value();
        if (std::strcmp(n, "Type") == 0)
            type_ = static_cast<Type>(xml_int32(v));
        else if (std::strcmp(n, "Status") == 0)
            status_ = static_cast<Status>(xml_int32(v));
        else if (std::strcmp(n, "Variable") == 0)
            variable_ = xml_int32(v);
        else if (std::strcmp(n, "DataTypeId") == 0)
            data_type_id_ = static_cast<opcua::ua::DataTypeId>(static_cast<uint32_t>(xml_int32(v)));
        else if (std::strcmp(n, "Number") == 0)
            number_ = static_cast<uint32_t>(xml_int32(v));
        else if (std::strcmp(n, "AccessLevel") == 0)
            access_level_ = static_cast<opcua::AccessLevel>(static_cast<uint8_t>(xml_int32(v)));
        else if (std::strcmp(n, "Folder") == 0)
            folder_ = v;
        else if (std::strcmp(n, "Description") == 0)
            description_ = v;
    }
    if (folder_.empty())
        folder_ = name();
}

void Tag::Save(pugi::xml_node& element) {
    UNode::Save(element);
    element.append_attribute("Folder").set_value(folder_.c_str());
    element.append_attribute("Type").set_value(static_cast<int>(type_));
    element.append_attribute("Status").set_value(static_cast<int>(status_));
    element.append_attribute("Variable").set_value(variable_);
    element.append_attribute("DataTypeId").set_value(static_cast<int>(data_type_id_));
    element.append_attribute("AccessLevel")
        .set_value(static_cast<unsigned>(static_cast<uint8_t>(access_level_)));
    element.append_attribute("Number").set_value(number_);
    element.append_attribute("Description").set_value(description_.c_str());
}

std::string Tag::full_name() const {
    if (!parent_)
        return name();
    return parent_->path_recursive() + "." + folder_ + "." + name();
}

opcua::Node<opcua::Server> Tag::CreateFolder(opcua::Node<opcua::Server>& parent,
                                             std::string folder) {
    if (folder.empty())
        return parent;
    std::string const id = parent.readBrowseName().getName() + "." + folder;

    // The first child by a forward hierarchical reference (subtypes included) whose browse name
    // has this text, whatever its namespace; the server keeps its children indexed by name.
    opcua::Server& server = parent.connection();
    if (opcua::NodeId const found = opcua::services::findChild(server, parent.id(), id);
        !found.isNull())
        return opcua::Node<opcua::Server>(server, found);

    opcua::ObjectAttributes attributes;
    attributes.setDisplayName(opcua::LocalizedText("ru-RU", folder));
    opcua::NodeId const made =
        opcua::services::addObject(server, parent.id(), opcua::NodeId(1, id), id, attributes,
                                   opcua::NodeId(opcua::ua::ObjectTypeId::BaseObjectType),
                                   opcua::NodeId(opcua::ua::ReferenceTypeId::HasComponent));
    return opcua::Node<opcua::Server>(server, made);
}

}  // namespace ostrel
