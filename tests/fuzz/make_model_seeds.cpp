// Writes the seeds of the fuzz targets of the controller side into one folder per target, made
// with the tests' own generators: reply frames as the simulator sends them, a configuration file
// of a small tree, and "*.kcf300" and "*.kcf5" documents.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kcf300_fixture.h"
#include "kcf5_fixture.h"
#include "runtime/serial_frame.h"
#include "runtime/tcp_frame.h"
#include "server_object_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void save(std::string const& folder, std::string const& name, Bytes const& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}
void save(std::string const& folder, std::string const& name, uint8_t first,
          std::string const& text) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), text.begin(), text.end());
    save(folder, name, bytes);
}
Bytes operator+(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers as the controllers give them: a ZGK's states (with a 0x10 to stuff), a version, a
// refusal, the acknowledgement of a write.
std::vector<Bytes> answers() {
    Bytes states{0x84, 0x00};
    for (uint8_t i = 0; i < 49; ++i)
        states.push_back(i % 7 == 0 ? 0x10 : i);
    return {states, {0x86, 'X', 0x00, 0x00, 'A'}, {0x84, '?'}, {0x12, '!'}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_model_seeds CORPUS_ROOT\n");
        return 2;
    }
    std::string const root = argv[1];
    int n = 0;
    for (Bytes const& answer : answers()) {
        std::string const name = "answer" + std::to_string(n++);
        // A broadcast's answer alone, and a states request's echo before its answer.
        save(root + "/fuzz_serial_frame", name, Bytes{0} + ostrel::encode_serial_frame(answer));
        save(root + "/fuzz_serial_frame", name + "_echo",
             Bytes{1} + ostrel::encode_serial_frame({1, 0x84}) +
                 ostrel::encode_serial_frame(answer));
        save(root + "/fuzz_tcp_frame", name, ostrel::encode_tcp_frame(Bytes{0} + answer));
    }

    // A serial and an Ethernet channel, each with a small controller and a few published tags
    // (the seed stays under the run's length limit).
    {
        TempDir dir;
        ostrel::OpcUAServer server;
        ostrel::Channel* line =
            ostrel::testing::add_channel(server, "Line", ostrel::Channel::Serial, "/dev/ttyS0");
        ostrel::Channel* net =
            ostrel::testing::add_channel(server, "Net", ostrel::Channel::Ethernet);
        int published = 0;
        auto few = [&published](ostrel::Tag const&) { return published++ % 16 == 0; };
        ostrel::testing::add_device(*line, "Zgk", ostrel::Device::Type::ZGK, few);
        ostrel::Device* far =
            ostrel::testing::add_device(*net, "Far", ostrel::Device::Type::OstrelTavra_IP, few);
        far->set_ethernet_name("127.0.0.2");
        std::string const path = dir.file("config.xml");
        if (!server.save_config_file(path))
            return 1;
        std::string const text = ostrel::testing::read_file(path);
        save(root + "/fuzz_config_file", "tree", Bytes(text.begin(), text.end()));
        std::string const empty = "<?xml version=\"1.0\"?>\n<Root/>\n";
        save(root + "/fuzz_config_file", "empty", Bytes(empty.begin(), empty.end()));
    }

    std::string const kcf = root + "/fuzz_kcf_import";
    save(kcf, "kcf300_off", 0, Kcf300().text());
    save(kcf, "kcf300_names", 4, Kcf300().on(0, 1, 1).on(1, 2, 3).name("DI1.1", "Pump").text());
    save(kcf, "kcf300_563", 2, Kcf300().on(3, 1, 2).text());
    kcf5::Kcf5 kcf5;
    kcf5.inputs = {{"-", kcf5::items(8, {0, 2})}, {"2", kcf5::all_on(4)}};
    kcf5.outputs = {kcf5::items(8, {1})};
    kcf5.calcs = {kcf5::items(4, {0})};
    kcf5.externs = kcf5::items(4, {1});
    kcf5.regulators = kcf5::items(8, {0});
    kcf5.stat = 3;
    save(kcf, "kcf5", 1, kcf5.text());
    return 0;
}
