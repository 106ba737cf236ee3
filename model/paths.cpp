#include "model/paths.h"

#include <unistd.h>

#include <cstdlib>

std::filesystem::path local_appdata_path() {
    std::string home;
    char const* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        home = xdg;
    } else if (char const* h = std::getenv("HOME")) {
        home = std::string(h) + "/.config";
    } else {
        home = "~/.config";
    }
    return std::filesystem::path(home + "/IC Merovan/OstrelOpcUA");
}

bool create_file_path(std::string const& file) {
    std::filesystem::path const parent = std::filesystem::path(file).parent_path();
    if (parent.empty())
        return false;
    if (std::filesystem::exists(std::filesystem::symlink_status(parent)))
        return true;
    return std::filesystem::create_directories(parent);
}

std::string tcp_hostname_url(uint16_t port) {
    char host[256] = {};
    (void)gethostname(host, 255);
    return "opc.tcp://" + std::string(host) + ":" + std::to_string(port);
}

std::string tcp_local_url(uint16_t port) {
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}
