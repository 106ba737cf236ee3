// The serial reply receiver on whatever the line delivers. The first input byte says whether
// the request was a states request to address 1 (whose echo the receiver must skip) or a
// broadcast; the rest are the line's bytes, read through the scripted link of the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/serial_frame.h"
#include "scripted_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<uint8_t> request =
        data[0] & 1 ? std::vector<uint8_t>{1, 0x84} : std::vector<uint8_t>{0xFF, 0x03};
    ScriptedLink link(std::vector<uint8_t>(data + 1, data + size));
    std::vector<uint8_t> response;
    ostrel::receive_serial_frame(link, request, response);
    return 0;
}
