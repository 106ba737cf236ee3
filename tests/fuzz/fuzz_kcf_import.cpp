// The two tag-import readers on arbitrary documents: the 300 family's "*.kcf300" and the 7.3
// model's "*.kcf5". The first input byte chooses the reader (bit 0: the 7.3; bit 1: the 300.563
// instead of the 300.547) and whether identifiers are imported (bit 2); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>

#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "controllers/ostrel7_3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    pugi::xml_document doc;
    if (!doc.load_buffer(data + 1, size - 1))
        return 0;
    bool const ids = data[0] & 4;
    std::unique_ptr<ostrel::Device> device;
    if (data[0] & 1)
        device = std::make_unique<ostrel::Ostrel7_3>();
    else if (data[0] & 2)
        device = std::make_unique<ostrel::Ostrel300_563>();
    else
        device = std::make_unique<ostrel::Ostrel300>();
    device->ImportConfig(doc, ids);
    return 0;
}
