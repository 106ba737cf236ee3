// The TCP reply receiver on whatever the connection delivers, read through the scripted link of
// the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/tcp_frame.h"
#include "scripted_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptedLink link(std::vector<uint8_t>(data, data + size));
    std::vector<uint8_t> response;
    ostrel::receive_tcp_frame(link, response);
    return 0;
}
