#include "ostrel_sim/sim_options.h"

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstdlib>

namespace ostrel::sim {

namespace {

bool to_number(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && value <= max;
}

// "I=V" with I an index.
bool split_assignment(const std::string& text, size_t& index, std::string& value) {
    const size_t eq = text.find('=');
    unsigned long i = 0;
    if (eq == std::string::npos || !to_number(text.substr(0, eq), 100000, i)) {
        return false;
    }
    index = i;
    value = text.substr(eq + 1);
    return !value.empty();
}

// "A,B,C", each 0..max.
bool number_list(const std::string& text, unsigned long max, std::vector<unsigned>& out) {
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        unsigned long n = 0;
        if (!to_number(text.substr(at, comma - at), max, n)) {
            return false;
        }
        out.push_back(static_cast<unsigned>(n));
        if (comma == std::string::npos) {
            return true;
        }
        at = comma + 1;
    }
}

bool loopback(const std::string& host) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

}  // namespace

std::string help_text() {
    std::string models;
    for (const ModelInfo& m : sim::models()) {
        models +=
            std::string(models.empty() ? "" : ", ") + m.name + " (" + std::to_string(m.code) + ")";
    }
    return "Usage: ostrel-sim [--tcp ADDRESS[:PORT] | --pty [--link PATH]] [options]\n"
           "\n"
           "Simulates controllers on one line, speaking the controller side of the serial or\n"
           "the TCP framing, and prints one line per request it receives.\n"
           "\n"
           "Line:\n"
           "  --tcp ADDRESS[:PORT]  listen on a loopback address (127.0.0.N); port 23847 by\n"
           "                        default, 0 for any free port. This is the default line,\n"
           "                        on 127.0.0.1:23847.\n"
           "  --pty                 create a pseudo-terminal and offer its slave end as the\n"
           "                        serial line\n"
           "  --link PATH           with --pty: also offer the slave at PATH, a symbolic link\n"
           "                        made at start and removed at exit\n"
           "\n"
           "Controllers:\n"
           "  --device ADDR:MODEL   a controller at bus address ADDR (0..254) of MODEL, by name\n"
           "                        or code; repeatable; without it one ZGK at address 1.\n"
           "                        Over TCP the first controller answers every request.\n"
           "                        Models: " +
           models +
           "\n"
           "  --state I=V           state entry I (from 0) of every controller is V (0..255)\n"
           "  --value I=F           analog value I (from 0) of every controller is F\n"
           "\n"
           "Faults:\n"
           "  --fault MODE          silence: no answer; delay: the answer after --delay;\n"
           "                        echo: the request heard back before the answer;\n"
           "                        garbage: stray bytes before the answer; badsum: a wrong\n"
           "                        sum byte (TCP: a wrong end marker); stream: an endless\n"
           "                        byte stream without a frame; drop: the connection is\n"
           "                        closed (a serial line stays silent instead)\n"
           "  --delay MS            the delay of --fault delay, 1000 by default\n"
           "  --fault-count N       the fault hits the first N requests only; all by default\n"
           "  --fault-address ADDR  the fault hits only the controller at bus address ADDR\n"
           "                        (a serial line); all by default\n"
           "  --fault-after-writes N  the fault begins once the controller it hits has\n"
           "                        acknowledged N writes; at once by default\n"
           "\n"
           "300 family:\n"
           "  --groups-off G,...    channel groups 0..159 switched off in the group bitmap\n"
           "  --reg-groups-off K,.. regulator groups 0..19 switched off\n"
           "  --group-fault G=MODE  channel group G answers: fail (no answer), short (half\n"
           "                        its records), malformed (another command byte) or\n"
           "                        question ([0x91, '?'])\n"
           "  --table T=N           table T (1..255) of N cells (1..256); cell c of table T\n"
           "                        holds T * 1000 + c\n"
           "  --value and --state address the channels by global index 0..1679.\n"
           "\n"
           "Reserve route:\n"
           "  --reserve ADDRESS     with --tcp: a second listener on the loopback ADDRESS and\n"
           "                        the same port, answering for the same controllers\n"
           "  --control             read lines \"silence main\", \"answer main\", \"silence\n"
           "                        reserve\", \"answer reserve\" on standard input: a silenced\n"
           "                        listener hears requests and answers none\n"
           "\n"
           "  --help                this text\n"
           "\n"
           "Output, one line each, flushed at once:\n"
           "  listening ADDRESS:PORT | pty PATH   where the line is offered\n"
           "  ready                               requests are taken from now on\n"
           "  connected | disconnected            a TCP client came or went\n"
           "  request B0 B1 ...                   a request payload, bytes in decimal\n"
           "  bad-frame B0 B1 ...                 a request that failed the frame checks\n"
           "A write that a controller acknowledges changes its data: a SET_OUT sets the\n"
           "output's state entry, and later state answers show it.\n"
           "Regulators of the 4-, 5- and 7-series: regulator N is configured, in mode 1, with\n"
           "the set-point 10 x N and the valve open by 25 %; a regulator write changes the\n"
           "fields its mask names.\n";
}

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
    options = Options{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--pty") {
            options.transport = Transport::Serial;
        } else if (arg == "--tcp") {
            if (!value(v)) {
                return false;
            }
            options.transport = Transport::Tcp;
            const size_t colon = v.rfind(':');
            options.host = v.substr(0, colon);
            if (colon != std::string::npos) {
                unsigned long port = 0;
                if (!to_number(v.substr(colon + 1), 65535, port)) {
                    error = "bad port in --tcp " + v;
                    return false;
                }
                options.port = static_cast<uint16_t>(port);
            }
            if (!loopback(options.host)) {
                error = "--tcp takes a loopback address (127.0.0.N), not " + options.host;
                return false;
            }
        } else if (arg == "--link") {
            if (!value(options.link)) {
                return false;
            }
        } else if (arg == "--device") {
            if (!value(v)) {
                return false;
            }
            const size_t colon = v.find(':');
            unsigned long address = 0;
            const ModelInfo* model =
                colon == std::string::npos ? nullptr : find_model(v.substr(colon + 1));
            if (colon == std::string::npos || !to_number(v.substr(0, colon), 254, address)) {
                error = "--device takes ADDR:MODEL with ADDR 0..254, not " + v;
                return false;
            }
            if (model == nullptr) {
                error = "unknown model in --device " + v;
                return false;
            }
            options.devices.push_back({static_cast<uint8_t>(address), model});
        } else if (arg == "--state") {
            size_t index = 0;
            std::string text;
            unsigned long state = 0;
            if (!value(v) || !split_assignment(v, index, text) || !to_number(text, 255, state)) {
                error = error.empty() ? "--state takes I=V with V 0..255, not " + v : error;
                return false;
            }
            options.states.emplace_back(index, static_cast<unsigned>(state));
        } else if (arg == "--value") {
            size_t index = 0;
            std::string text;
            char* end = nullptr;
            if (!value(v) || !split_assignment(v, index, text)) {
                error = error.empty() ? "--value takes I=F, not " + v : error;
                return false;
            }
            const float f = std::strtof(text.c_str(), &end);
            if (end == nullptr || *end != '\0') {
                error = "--value takes I=F, not " + v;
                return false;
            }
            options.values.emplace_back(index, f);
        } else if (arg == "--fault") {
            bool ok = false;
            if (!value(v)) {
                return false;
            }
            options.fault = parse_fault(v, ok);
            if (!ok) {
                error = "unknown fault " + v;
                return false;
            }
        } else if (arg == "--fault-address") {
            unsigned long n = 0;
            if (!value(v) || !to_number(v, 254, n)) {
                error =
                    error.empty() ? "--fault-address takes a bus address 0..254, not " + v : error;
                return false;
            }
            options.fault_address = static_cast<int>(n);
        } else if (arg == "--delay" || arg == "--fault-count" || arg == "--fault-after-writes") {
            unsigned long n = 0;
            if (!value(v) || !to_number(v, 100000000, n)) {
                error = error.empty() ? arg + " takes a number, not " + v : error;
                return false;
            }
            if (arg == "--delay") {
                options.delay = std::chrono::milliseconds(n);
            } else if (arg == "--fault-after-writes") {
                options.fault_after_writes = static_cast<long>(n);
            } else {
                options.fault_count = static_cast<long>(n);
            }
        } else if (arg == "--groups-off" || arg == "--reg-groups-off") {
            const bool channels = arg == "--groups-off";
            auto& list = channels ? options.family300.groups_off : options.family300.reg_groups_off;
            if (!value(v) || !number_list(v, channels ? 159 : 19, list)) {
                error = error.empty() ? arg + " takes a list of group numbers, not " + v : error;
                return false;
            }
        } else if (arg == "--group-fault" || arg == "--table") {
            size_t index = 0;
            std::string text;
            unsigned long cells = 0;
            GroupFault fault = GroupFault::None;
            const bool table = arg == "--table";
            if (!value(v) || !split_assignment(v, index, text) ||
                (table ? index < 1 || index > 255 || !to_number(text, 256, cells) || cells < 1
                       : index > 159 || !parse_group_fault(text, fault))) {
                error = error.empty() ? arg + " takes I=V, not " + v : error;
                return false;
            }
            if (table) {
                options.family300.tables[static_cast<unsigned>(index)] =
                    static_cast<unsigned>(cells);
            } else {
                options.family300.group_faults[static_cast<unsigned>(index)] = fault;
            }
        } else if (arg == "--reserve") {
            if (!value(options.reserve_host) || !loopback(options.reserve_host)) {
                error = "--reserve takes a loopback address (127.0.0.N)";
                return false;
            }
        } else if (arg == "--control") {
            options.control = true;
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    if (!options.reserve_host.empty() && options.transport != Transport::Tcp) {
        error = "--reserve needs --tcp";
        return false;
    }
    if (!options.link.empty() && options.transport != Transport::Serial) {
        error = "--link needs --pty";
        return false;
    }
    if (options.devices.empty()) {
        options.devices.push_back({1, find_model("ZGK")});
    }
    return true;
}

Station make_station(const Options& options) {
    std::vector<Controller> controllers;
    for (const DeviceOption& d : options.devices) {
        Controller c(*d.model, d.address);
        for (auto [index, state] : options.states) {
            if (index < c.states.size()) {
                c.states[index] = static_cast<uint8_t>(state);
            } else if (index < c.states16.size()) {
                c.states16[index] = static_cast<uint16_t>(state);
            }
        }
        for (auto [index, v] : options.values) {
            if (index < c.values.size()) {
                c.values[index] = v;
            }
        }
        apply_300_options(c, options.family300);
        controllers.push_back(std::move(c));
    }
    Station station(options.transport, std::move(controllers));
    station.set_fault(options.fault, options.delay, options.fault_count);
    station.set_fault_after_writes(options.fault_after_writes);
    if (options.fault_address >= 0) {
        station.set_fault_address(static_cast<uint8_t>(options.fault_address));
    }
    return station;
}

}  // namespace ostrel::sim
