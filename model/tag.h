#pragma once

#include <cstdint>
#include <string>

#include "model/unode.h"
#include "opcua/accesslevel.h"
#include "opcua/datavalue.h"
#include "opcua/node.h"
#include "opcua/ua/datatypeid.h"

namespace opcua {
class Server;
}

namespace ostrel {

// One value of one controller that the server can publish as an OPC UA variable. Its controller
// owns it and is its parent, but the tag is not among the controller's tree children.
class Tag : public UNode {
public:
    // Kind of datum; 0 means every kind in filters.
    enum Type : int32_t {
        All = 0,
        Input = 1,
        Calc = 2,  // analog outputs in the 7.3 model
        Regulator = 3,
        Output = 4,
        General = 5,
        TableCell = 6,
        Accounting = 7,
        MemoryCell = 8,
    };

    // Publication state.
    enum Status : int32_t {
        Available = 0,  // exists, not published
        Active = 1,     // published
        Chosen = 2,     // picked in the tag chooser, not yet confirmed
    };

    Tag() = default;
    Tag(int type, int variable, opcua::ua::DataTypeId data_type, opcua::AccessLevel access_level,
        unsigned number, std::string const& folder, std::string const& name,
        std::string const& description, Status status);
    ~Tag() override;

    std::string GetXmlElement() const override { return "Tag"; }
    void Load(pugi::xml_node const& element) override;
    void Save(pugi::xml_node& element) override;

    // The controller's path, the folder and the name, joined with "."; the name alone without
    // a parent.
    std::string full_name() const;

    // The object that stands for `folder` below `parent` (a controller's object), found among
    // its children by browse-name text or made: an object with the id and browse name "<the
    // parent's browse name>.<folder>" in namespace 1 and the folder as its display name. An empty
    // folder is the parent itself. A folder containing "." is still one object. A refused
    // service call raises opcua::BadStatus.
    static opcua::Node<opcua::Server> CreateFolder(opcua::Node<opcua::Server>& parent,
                                                   std::string folder);

    Type type_ = All;
    Status status_ = Available;
    int variable_ = 0;
    opcua::ua::DataTypeId data_type_id_ = static_cast<opcua::ua::DataTypeId>(0);
    opcua::AccessLevel access_level_ = static_cast<opcua::AccessLevel>(0);
    uint32_t number_ = 0;
    std::string description_;
    std::string folder_;
    // Last published or written value; touched only under the controller's data-source mutex.
    opcua::DataValue value_;
};

}  // namespace ostrel
