// The configuration-file loader on arbitrary file contents: the input is written to a file of a
// private folder and loaded into a fresh server object, as the program loads its configuration.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/opcua_server.h"

namespace {

// A folder of its own under TMPDIR (tests/fuzz/run gives each run one, which it removes at the
// end), else under /tmp.
std::string const& config_path() {
    static std::string const path = [] {
        char const* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_config_XXXXXX";
        if (!::mkdtemp(folder.data()))
            ::abort();
        return folder + "/config.xml";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string const& path = config_path();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ostrel::OpcUAServer server;
    server.load_config_file(path);
    return 0;
}
