#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The per-user data directory: the installed configuration and, by default, the journals.
// "$XDG_CONFIG_HOME" (when set and not empty), else "$HOME/.config", else the literal relative
// "~/.config"; then "IC Merovan/OstrelOpcUA". Creates nothing.
std::filesystem::path local_appdata_path();

// Makes the missing parent directories of `file`. False for a bare file name; true when the
// parent exists afterwards (a parent that exists as a regular file counts as existing).
bool create_file_path(std::string const& file);

// "opc.tcp://<host name>:<port>": the endpoint the server advertises.
std::string tcp_hostname_url(uint16_t port);

// "opc.tcp://127.0.0.1:<port>": the program's own server as the program itself reaches it (the
// server listens on every address), also where the machine's name does not resolve.
std::string tcp_local_url(uint16_t port);
