#pragma once

#include <list>
#include <string>

#include "opcua/accesslevel.h"
#include "opcua/ua/datatypeid.h"

namespace ostrel {

// One row of a tag template: the tags of one point are made from a list of these. `folder` and
// `description` may hold one "%s" for the point text; `name` is fixed text.
struct TagItem {
    TagItem(int type, int variable, opcua::ua::DataTypeId data_type,
            opcua::AccessLevel access_level, std::string const& folder, std::string const& name,
            std::string const& description)
        : type(type),
          variable(variable),
          data_type(data_type),
          access_level(access_level),
          folder(folder),
          name(name),
          description(description) {}

    int type;
    int variable;
    opcua::ua::DataTypeId data_type;
    opcua::AccessLevel access_level;
    std::string folder;
    std::string name;
    std::string description;
};

using TagItems = std::list<TagItem>;

// Access levels of the template rows: read only, and read and write.
inline constexpr opcua::AccessLevel kRead = opcua::AccessLevel::CurrentRead;
inline constexpr opcua::AccessLevel kReadWrite =
    opcua::AccessLevel::CurrentRead | opcua::AccessLevel::CurrentWrite;

}  // namespace ostrel
