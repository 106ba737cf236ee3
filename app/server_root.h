#pragma once

// The server root of the configuration tree and the channel node, from the server runtime.
#include "runtime/channel.h"
#include "runtime/opcua_server.h"
