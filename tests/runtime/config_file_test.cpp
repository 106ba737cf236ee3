// The configuration file: its exact text, the round trip, the loader on odd input, the atomic
// save and the default path; and the "Server" element with the journal settings.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "model/paths.h"
#include "runtime/progress_indicator.h"
#include "server_object_fixture.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// The "Server" element's name and attributes as written.
std::string server_attributes(unsigned port, int is_log, unsigned long long file_mib,
                              unsigned long long full_mib) {
    // Only the element's name and attributes, with no angle brackets, so callers can close it as "
    // />" in a saved file or "/>" in raw output. The directory comes from
    // `Log::default_save_path_` at run time, so the expected text follows that path. For example,
    // (4840, 0, 256, 4096) gives Port="4840" IsLog="0" MaxLogFileSize="256" MaxLogFullSize="4096"
    // and then the directory.
    return "Server Port=\"" + std::to_string(port) + "\" IsLog=\"" + std::to_string(is_log) +
           "\" MaxLogFileSize=\"" + std::to_string(file_mib) + "\" MaxLogFullSize=\"" +
           std::to_string(full_mib) + "\" LogWorkingDirectory=\"" +
           Log::default_save_path_.string() + "\"";
}

// A tree with a serial and an Ethernet channel, two models, published and removed tags.
void build_sample(OpcUAServer& root) {
    // The link name and the two periods are given so the round trip has non-default channel values
    // to compare; the update period of 500 is checked after the reload.
    Channel* line = add_channel(root, "Line1", Channel::Serial, "/dev/ttyS3");
    line->set_update_period(500);
    line->set_time_sync_period(3600000);
    // The lambda passes only tags of type Input; the boiler's address 7 is checked after the
    // reload.
    Device* boiler = add_device(*line, "Boiler", Device::Type::ZGK,
                                [](Tag const& t) { return t.type_ == Tag::Input; });
    boiler->set_address(7);
    // The two removals leave two empty slots, and the round trip expects the loaded controller to
    // hold exactly two tags fewer.
    boiler->remove_tag(0);
    boiler->remove_tag(5);
    Channel* net = add_channel(root, "Net", Channel::Ethernet);
    Device* pump = add_device(*net, "Pump", Device::Type::Ostrel9, [](Tag const&) { return true; });
    pump->set_ethernet_name("192.168.0.5");
    // The spare controller gets no predicate, which gives the Ethernet channel the two controllers
    // the round trip counts.
    add_device(*net, "Spare", Device::Type::ZGK);
}

// The expected text fixes the defaults as written: port 4840, journal off, 256 and 4096 MiB. With
// no channels the Root element holds the Server element alone, indented by a tab and closed with a
// space before the slash.
TEST(ConfigFile, EmptyConfigurationIsRootWithServerAlone) {
    LogSettingsScope log;
    TempDir dir;
    OpcUAServer root;
    ASSERT_TRUE(root.save_config_file(dir.file("a.xml")));
    EXPECT_EQ(read_file(dir.file("a.xml")), "<?xml version=\"1.0\"?>\n<Root>\n\t<" +
                                                server_attributes(4840, 0, 256, 4096) +
                                                " />\n</Root>\n");
}

// Saves a tree, loads it into a second server and saves that again; the two files must match byte
// for byte, and the loaded tree is compared against the built one.
TEST(ConfigFile, SaveLoadSaveIsByteIdenticalAndRebuildsTheTree) {
    LogSettingsScope log;
    // The journal settings are static members shared by the whole process, so they are set to
    // non-default values before saving and the load has to bring them back.
    Log::enabled_ = true;
    // 10ULL << 20 is 10485760 bytes, a whole 10 MiB, so it survives being written in MiB.
    Log::max_file_size_ = 10ULL << 20;
    TempDir dir;
    OpcUAServer first;
    first.port_ = 4999;
    build_sample(first);
    ASSERT_TRUE(first.save_config_file(dir.file("a.xml")));

    // The flag is cleared before loading, so the check that follows proves it was the file that
    // set it again.
    Log::enabled_ = false;
    OpcUAServer second;
    second.load_config_file(dir.file("a.xml"));
    EXPECT_EQ(second.port_, 4999);
    EXPECT_TRUE(Log::enabled_);
    EXPECT_EQ(Log::max_file_size_, 10ULL << 20);
    ASSERT_TRUE(second.save_config_file(dir.file("b.xml")));
    // A byte comparison catches any change in order, indentation or attribute format between the
    // two saves.
    EXPECT_EQ(read_file(dir.file("a.xml")), read_file(dir.file("b.xml")));

    ASSERT_EQ(second.children_count(), 2U);
    // The casts check the kind of each child, and each ASSERT_NE stops the test before a null
    // result is used.
    auto* line = dynamic_cast<Channel*>(second.child(0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->link_name(), "/dev/ttyS3");
    EXPECT_EQ(line->update_period(), 500U);
    auto* boiler = dynamic_cast<Device*>(line->child(0));
    ASSERT_NE(boiler, nullptr);
    // The controller from the first tree, kept for the tag count before the removals were dropped.
    auto* original = dynamic_cast<Device*>(first.child(0)->child(0));
    // Removed slots are not written, so the loaded list is two shorter and has no gaps.
    EXPECT_EQ(boiler->tags_count(), original->tags_count() - 2);
    // A null in any slot would mean the gaps had been loaded back.
    for (size_t k = 0; k < boiler->tags_count(); ++k)
        ASSERT_NE(boiler->tag(k), nullptr) << k;
    EXPECT_EQ(boiler->folders().size(), original->folders().size());
    EXPECT_EQ(boiler->address(), 7);
    EXPECT_EQ(second.child(1)->children_count(), 2U);
    // The second channel's first controller is the pump, built as Ostrel9.
    EXPECT_EQ(dynamic_cast<Device*>(second.child(1)->child(0))->type(), Device::Type::Ostrel9);
}

// Each case writes the same file, loads it into a fresh server and compares the port and the
// number of controllers in each channel. The return value of the load is not checked here; only
// the tree it leaves matters.
TEST(ConfigFile, LoaderCases) {
    struct Case {
        char const* name;
        char const* xml;
        std::vector<size_t> devices;  // controllers per channel
        unsigned port;
    };
    // In the first case the second Device has type 99 and is skipped, while the third, which has
    // neither a name nor tags, still counts, which gives 2. In the fourth, only the first Server's
    // port 4841 is taken. Ports of 0, above 65535 or negative all fall back to 4840, and a file
    // without Root or with broken XML leaves no channels.
    Case const cases[] = {
        {"unknown type skips that controller only",
         R"(<Root><Server/><Channel Name="A"><Device Type="0" Name="x"><Tag Name="t" Folder="F"/>
            </Device><Device Type="99" Name="y"><Tag Name="u"/></Device><Device Type="0"/>
            </Channel></Root>)",
         {2},
         4840},
        {"comments are no controllers or tags",
         R"(<Root><Channel><!-- note --><Device Type="0"><!-- tag --></Device></Channel></Root>)",
         {1},
         4840},
        {"any element below a channel is a controller, a missing type is ZGK",
         R"(<Root><Channel><Controller/><Device/></Channel></Root>)",
         {2},
         4840},
        {"other root elements and a second Server are ignored",
         R"(<Root><Server Port="4841"/><Other/><Server Port="5000"/><Channel/></Root>)",
         {0},
         4841},
        {"port 0 loads as the default", R"(<Root><Server Port="0"/></Root>)", {}, 4840},
        {"port above 65535 loads as the default",
         R"(<Root><Server Port="70000"/></Root>)",
         {},
         4840},
        {"negative port loads as the default", R"(<Root><Server Port="-1"/></Root>)", {}, 4840},
        {"port 65535 is kept", R"(<Root><Server Port="65535"/></Root>)", {}, 65535},
        {"no Root element", R"(<Config><Channel/></Config>)", {}, 4840},
        {"broken XML", R"(<Root><Channel></Root>)", {}, 4840},
    };
    LogSettingsScope log;
    TempDir dir;
    for (Case const& c : cases) {
        write_file(dir.file("c.xml"), c.xml);
        // A fresh server for each case, so nothing from an earlier case carries over.
        OpcUAServer root;
        root.load_config_file(dir.file("c.xml"));
        EXPECT_EQ(root.port_, c.port) << c.name;
        // An ASSERT rather than an EXPECT, so `child(i)` below is never called past the end; a
        // failure ends the whole test, not just the case.
        ASSERT_EQ(root.children_count(), c.devices.size()) << c.name;
        for (size_t i = 0; i < c.devices.size(); ++i)
            EXPECT_EQ(root.child(i)->children_count(), c.devices[i]) << c.name;
    }
    // A file that does not exist loads as an empty tree.
    OpcUAServer missing;
    missing.load_config_file(dir.file("none.xml"));
    EXPECT_EQ(missing.children_count(), 0U);
}

// Two tags share the folder IN-01, and the third has no Folder attribute, so its folder is
// expected to be its own name.
TEST(ConfigFile, LoadedTagsAreFiledUnderTheirFolders) {
    TempDir dir;
    write_file(dir.file("c.xml"), R"(<Root><Channel><Device Type="0"><Tag Name="CV" Folder="IN-01"
        Status="1"/><Tag Name="STATUS" Folder="IN-01"/><Tag Name="X"/></Device></Channel></Root>)");
    OpcUAServer root;
    root.load_config_file(dir.file("c.xml"));
    auto* device = dynamic_cast<Device*>(root.child(0)->child(0));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->tags_count(), 3U);
    // `folders()` maps each folder name to the indices of its tags, in file order.
    EXPECT_EQ(device->folders().at("IN-01"), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(device->tag(2)->folder_, "X");
    // Status="1" is expected to load as Active.
    EXPECT_EQ(device->tag(0)->status_, Tag::Active);
}

// A name longer than a node name may be refuses the whole file, naming the line; the bound counts
// characters, not bytes.
TEST(ConfigFile, OverlongNamesAreRefusedWithTheirLine) {
    // The expected errors give the length as 256 and a name of `kMaxNameLength` characters loads,
    // so the cases rely on `kMaxNameLength` being 255.
    std::string const long_name(UNode::kMaxNameLength + 1, 'n');
    std::string const longest(UNode::kMaxNameLength, 'n');
    // 255 characters of two bytes each make 510 bytes, and the name must still load because the
    // bound counts characters.
    std::string cyrillic;
    for (size_t i = 0; i < UNode::kMaxNameLength; ++i)
        cyrillic += "\u0436";  // two bytes each
    struct Case {
        char const* what;
        std::string body;   // the lines after "<Root>"
        char const* error;  // the reason after "c.xml:", empty when the file loads
    } const cases[] = {
        {"channel", "<Channel Name=\"" + long_name + "\"/>", "2: the channel's name is 256"},
        {"controller", "<Channel>\n<Device Type=\"0\" Name=\"" + long_name + "\"/></Channel>",
         "3: the controller's name is 256"},
        {"tag", "<Channel><Device>\n\n<Tag Name=\"" + long_name + "\"/></Device></Channel>",
         "4: the tag's name is 256"},
        {"folder",
         "<Channel><Device><Tag Name=\"t\" Folder=\"" + long_name + "\"/></Device></Channel>",
         "2: the tag's folder name is 256"},
        {"255 characters", "<Channel Name=\"" + longest + "\"/>", ""},
        {"255 two-byte characters", "<Channel Name=\"" + cyrillic + "\"/>", ""},
    };
    TempDir dir;
    for (Case const& c : cases) {
        // The file is rewritten for each case.
        write_file(dir.file("c.xml"), "<Root>\n" + c.body + "</Root>");
        OpcUAServer root;
        bool const loaded = root.load_config_file(dir.file("c.xml"));
        // An empty error text marks a case that has to load.
        if (*c.error == '\0') {
            EXPECT_TRUE(loaded) << c.what << ": " << root.load_error();
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        // A refused file leaves no channels at all, not the part read before the overlong name.
        EXPECT_EQ(root.children_count(), 0U) << c.what;
        // rfind(x, 0) == 0 tests for a prefix, so only "path:line: reason" is fixed and any
        // further text is free.
        EXPECT_EQ(root.load_error().rfind(dir.file("c.xml") + ":" + c.error, 0), 0U)
            << c.what << ": " << root.load_error();
    }
}

// Each warning names the line its element starts on: across channels and controllers, for an
// element over several lines, and still at the end of thousands of warnings, which are counted on
// from one to the next.
TEST(ConfigFile, LoadWarningsNameTheLinesOfTheirElements) {
    // 3000 warning tags make sure the line is still right far down the file, where counts are
    // carried on from one warning to the next.
    constexpr int kMany = 3000;
    std::string xml =
        "<Root>\n"                                                       // 1
        "<Channel Type=\"1\">\n"                                         // 2
        "<Device Type=\"99\" Name=\"Ghost\"/>\n"                         // 3
        "<Device Type=\"0\" Name=\"Z\">\n"                               // 4
        "<Tag Name=\"A\" Type=\"77\"/>\n"                                // 5
        "<Tag Name=\"Ok\" Type=\"1\" Variable=\"1\" Number=\"1\"/>\r\n"  // 6
        "<Tag Name=\"B\"\n"                                              // 7
        "     Type=\"77\"/></Device></Channel>\n"                        // 8
        "<Channel><Device Type=\"99\" Name=\"Ghost2\"/>\n"               // 9
        "<Device Type=\"0\" Name=\"Y\">\n";                              // 10
    for (int i = 0; i < kMany; ++i)
        xml += "<Tag Name=\"M" + std::to_string(i) + "\" Type=\"77\"/>\n";  // 11 + i
    xml += "</Device></Channel></Root>\n";
    TempDir dir;
    std::string const file = dir.file("c.xml");
    write_file(file, xml);
    OpcUAServer root;
    // Warnings do not stop the load.
    ASSERT_TRUE(root.load_config_file(file)) << root.load_error();
    // A tag without a Folder is filed under its own name, so its warning reads folder.name, for
    // example "A.A".
    std::vector<std::pair<int, std::string>> expected = {{3, "controller \"Ghost\""},
                                                         {5, "tag \"A.A\""},
                                                         {7, "tag \"B.B\""},
                                                         {9, "controller \"Ghost2\""}};
    for (int i = 0; i < kMany; ++i)
        expected.emplace_back(11 + i,
                              "tag \"M" + std::to_string(i) + ".M" + std::to_string(i) + "\"");
    std::vector<std::string> const& warnings = root.load_warnings();
    ASSERT_EQ(warnings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string const prefix = file + ":" + std::to_string(expected[i].first) + ": ";
        // Only a prefix is compared, so the text after the tag's name is not fixed.
        EXPECT_EQ(warnings[i].rfind(prefix + expected[i].second, 0), 0U) << warnings[i];
    }
}

// For every model: the tags the loader warns of are exactly those the started channel finds
// naming no point (they read BadConfigurationError), each with its line; the model's own tags
// bring no warning. Numbers outside a kind's points, a plant's ZGK with forty tags past its last
// input among them.
TEST(ConfigFile, EveryTagThatReadsBadConfigurationErrorIsWarnedWithItsLine) {
    LogSettingsScope log;
    TempDir dir;
    std::string const file = dir.file("c.xml");
    {
        // The sample lives in its own block, so only the saved file carries over to the load.
        OpcUAServer sample;
        Channel* line = add_channel(sample, "Line", Channel::Serial, "/dev/ttyS3");
        for (DeviceModel const& model : DeviceModels()) {
            Device* d = add_device(*line, "D", model.type);
            // Per kind one of the model's own tags, and its last number.
            std::map<int, Tag const*> kinds;
            std::map<int, unsigned> last;
            for (size_t i = 0; i < d->tags_count(); ++i) {
                Tag const* t = d->tag(i);
                // `emplace` keeps the first tag met of each kind as the pattern, and `last` holds
                // the highest number of each kind; if a kind is numbered 0 to 48, `past` is 49.
                kinds.emplace(t->type_, t);
                last[t->type_] = std::max(last[t->type_], t->number_);
            }
            int odd = 0;
            for (auto const& [kind, like] : kinds) {
                // Every cell of the 300 family's 255 tables is a point of its own.
                unsigned const past = kind == Tag::TableCell ? 255 * 256 + 1 : last[kind] + 1;
                // Along with `past`, every kind gets 0 and 0xFFFFFFFFU, the largest 32-bit
                // unsigned value.
                std::vector<unsigned> numbers = {0, past, 0xFFFFFFFFU};
                // ZGK also gets 257 and the forty numbers 300 to 339.
                if (model.type == Device::Type::ZGK) {
                    numbers.push_back(257);
                    for (unsigned n = 300; n < 340; ++n)
                        numbers.push_back(n);
                }
                // Each added tag copies its pattern's type, variable, data type and access level,
                // and is named ODD0, ODD1 and so on. The count starts again for each controller,
                // so the same names appear under every model, all in folder F.
                for (unsigned const number : numbers)
                    d->add_tag(std::make_unique<Tag>(
                        like->type_, like->variable_, like->data_type_id_, like->access_level_,
                        number, "F", "ODD" + std::to_string(odd++), "", Tag::Active));
            }
        }
        ASSERT_TRUE(sample.save_config_file(file)) << sample.save_error();
    }
    // The saved text is kept so that each warned tag's line can be found in it.
    std::string const text = read_file(file);
    OpcUAServer root;
    ASSERT_TRUE(root.load_config_file(file)) << root.load_error();

    // What the running channel finds: its controllers split their tags as a start does.
    std::vector<std::string> expected;
    Channel* line = dynamic_cast<Channel*>(root.child(0));
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->children_count(), DeviceModels().size());
    // The offset of the current controller's "<Device"; tag names are searched from there because
    // every controller reuses the same ODD names.
    size_t device_at = 0;
    size_t counted = 0;  // the text up to here is counted
    long number = 1;     // the line at `counted`
    for (size_t d = 0; d < line->children_count(); ++d) {
        auto* device = dynamic_cast<Device*>(line->child(d));
        ASSERT_NE(device, nullptr);
        SCOPED_TRACE("model " + std::to_string(static_cast<int>(device->type())));
        // For each controller after the first, the search starts one past the previous Device, so
        // it finds the next one.
        device_at = text.find("<Device", d == 0 ? 0 : device_at + 1);
        device->ClearItems();
        device->SplitTags();
        for (Tag const* tag : device->tags_without_point()) {
            // The tags come in file order: their lines are counted on from one to the next.
            size_t const at =
                text.find("Name=\"" + tag->name() + "\"", std::max(device_at, counted));
            ASSERT_NE(at, std::string::npos) << tag->name();
            // Only the newlines between the last counted offset and this tag are added, so the
            // text is scanned once from start to end.
            number += std::count(text.begin() + static_cast<ptrdiff_t>(counted),
                                 text.begin() + static_cast<ptrdiff_t>(at), '\n');
            counted = at;
            expected.push_back(file + ":" + std::to_string(number) + ": tag \"F." + tag->name() +
                               "\" of controller \"" + device->name() + "\"");
        }
        // Only the tags added to the model's own.
        std::unique_ptr<Device> own = CreateDevice(device->type());
        own->CreateTags();
        EXPECT_EQ(device->tags_without_point().size(), device->tags_count() - own->tags_count());
    }
    std::vector<std::string> const& warnings = root.load_warnings();
    // The warnings have to come in the same order as the controllers and their tags in the file.
    ASSERT_EQ(warnings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(warnings[i].rfind(expected[i], 0), 0U) << warnings[i] << "\n" << expected[i];
}

// A cancelled load stops and says so; a load followed to the end reports the whole range.
TEST(ConfigFile, LoadAndSaveReportProgressAndStopWhenCancelled) {
    LogSettingsScope log;
    TempDir dir;
    OpcUAServer sample;
    Channel* line = add_channel(sample, "Line1", Channel::Serial, "/dev/ttyS3");
    for (int i = 0; i < 20; ++i)
        add_device(*line, "D" + std::to_string(i), Device::Type::ZGK);
    // Saving is expected to set a range with a maximum of 1000 and to end above 900.
    SharedProgress saving;
    ASSERT_TRUE(sample.save_config_file(dir.file("a.xml"), &saving));
    EXPECT_EQ(saving.maximum(), 1000);
    EXPECT_GT(saving.value(), 900);

    SharedProgress cancelled;
    // Cancelled before the save starts: the save must fail and create no file.
    cancelled.cancel();
    EXPECT_FALSE(sample.save_config_file(dir.file("b.xml"), &cancelled));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.xml")));

    SharedProgress loading;
    OpcUAServer whole;
    ASSERT_TRUE(whole.load_config_file(dir.file("a.xml"), &loading)) << whole.load_error();
    EXPECT_EQ(whole.child(0)->children_count(), 20U);
    EXPECT_GT(loading.value(), 900);

    OpcUAServer stopped;
    // The same cancelled progress, reused, stops a load.
    EXPECT_FALSE(stopped.load_config_file(dir.file("a.xml"), &cancelled));
    EXPECT_TRUE(stopped.load_cancelled());
    std::string const& error = stopped.load_error();
    // The error ends with the cancel text; whatever comes before it is left open.
    EXPECT_EQ(error.substr(error.size() - std::strlen(OpcUAServer::kLoadCancelled)),
              OpcUAServer::kLoadCancelled);

    // Cancelled while the tree is read: the journal settings the file holds are not taken.
    struct CancelWhileReading : SharedProgress {
        void setRange(int minimum, int maximum) override {
            SharedProgress::setRange(minimum, maximum);
            if (maximum > 0)
                cancel();
        }
    } reading;
    // The file holds the size as it was when saved, so a value 1 MiB larger and a flipped flag
    // would both change if the cancelled load took the file's settings.
    uint64_t const kept = Log::max_file_size_ + (1U << 20);
    Log::max_file_size_ = kept;
    bool const enabled = !Log::enabled_;
    Log::enabled_ = enabled;
    OpcUAServer half;
    EXPECT_FALSE(half.load_config_file(dir.file("a.xml"), &reading));
    EXPECT_TRUE(half.load_cancelled());
    EXPECT_EQ(Log::max_file_size_, kept);
    EXPECT_EQ(Log::enabled_, enabled);
}

// A plant with more TCP connections than the process may hold open files does not start, and
// says why in words an operator can act on.
TEST(ConfigFile, PlantBeyondTheOpenFileLimitFailsToStartPlainly) {
    OpcUAServer root;
    Channel* net = add_channel(root, "Net", Channel::Ethernet);
    // 300 controllers on one Ethernet channel, each counted as a TCP link.
    for (int i = 0; i < 300; ++i)
        add_device(*net, "C" + std::to_string(i), Device::Type::ZGK)
            ->set_ethernet_name("127.0.0.1");
    EXPECT_EQ(root.tcp_link_count(), 300U);
    // The limit is lowered in a child process only, so the test process keeps its own.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both the soft and the hard limit are 400, the number the message is expected to name.
        rlimit limit{400, 400};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        bool const started = root.start(nullptr);
        std::string const& why = root.last_error();
        ::_exit(!started && why.find("300 TCP connections") != std::string::npos &&
                        why.find("allows this program 400") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "started, or said something else";
}

// A save that fails half way (here: the file-size limit strikes while writing) must leave the
// existing file as it was, and no temporary file behind.
TEST(ConfigFile, FailedSaveLeavesTheExistingFileIntact) {
    TempDir dir;
    std::string const path = dir.file("Config.xml");
    write_file(path, "previous contents");
    OpcUAServer root;
    build_sample(root);
    // A child process again, so the size limit and the ignored signal stay out of the test
    // process.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 256-byte file size limit, smaller than the saved sample, so the write fails partway
        // through.
        rlimit limit{256, 256};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (root.save_config_file(path))
            ::_exit(1);
        // The reason is the system's own.
        ::_exit(root.save_error() == path + ": cannot be written: File too large" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success, 2: another reason";
    EXPECT_EQ(read_file(path), "previous contents");
    // The directory holds only Config.xml, so no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);

    // A missing directory fails with the system's own reason after the path.
    EXPECT_FALSE(root.save_config_file(dir.file("no-such-dir/Config.xml")));
    EXPECT_EQ(root.save_error(), dir.file("no-such-dir/Config.xml") +
                                     ": cannot be written: No such file or directory");
    // A successful save clears the earlier error.
    ASSERT_TRUE(root.save_config_file(path));
    EXPECT_EQ(root.save_error(), "");
    EXPECT_NE(read_file(path), "previous contents");
}

TEST(ConfigFile, EmptyPathIsTheInstalledConfiguration) {
    TempDir dir;
    char const* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before `setenv`, because the pointer `getenv` returned may no longer be
    // valid afterwards.
    std::string const saved_value = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    // The installed configuration's directory is created first, so the save has somewhere to
    // write.
    std::filesystem::create_directories(local_appdata_path());
    OpcUAServer root;
    add_channel(root, "Line1", Channel::Ethernet);
    bool const saved_ok = root.save_config_file("");
    OpcUAServer loaded;
    loaded.load_config_file("");
    std::string const expected = (dir.path / "IC Merovan" / "OstrelOpcUA" / "Config.xml").string();
    // The environment is put back before any check, so the ASSERT below, should it return early,
    // still leaves the variable as it was.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(saved_ok);
    EXPECT_TRUE(std::filesystem::exists(expected));
    ASSERT_EQ(loaded.children_count(), 1U);
    EXPECT_EQ(loaded.child(0)->name(), "Line1");
}

TEST(ServerElement, SaveAndLoadJournalSettings) {
    LogSettingsScope log;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Root");
    OpcUAServer server;
    // 10 MiB and 5 bytes, which is written as 10.
    Log::max_file_size_ = (10ULL << 20) + 5;  // not a whole MiB: written rounded down
    server.Save(root);
    std::ostringstream text;
    // `format_raw` prints without indentation, so the element closes with "/>" and no space before
    // it.
    root.child("Server").print(text, "", pugi::format_raw);
    EXPECT_EQ(text.str(), "<" + server_attributes(4840, 0, 10, 4096) + "/>");
    Log::max_file_size_ = Log::kDefaultMaxFileSize;

    struct Case {
        char const* name;
        char const* xml;
        unsigned port;
        bool enabled;
        uint64_t file_size;
    };
    // IsLog="2" is expected to read as enabled. MaxLogFileSize is in MiB, so 10 loads as 10485760.
    // Given an element other than Root, `Load` reads nothing and the port stays at 4840.
    Case const cases[] = {
        {"port alone leaves the journal settings", R"(<Root><Server Port="4841"/></Root>)", 4841,
         false, Log::kDefaultMaxFileSize},
        {"every attribute", R"(<Root><Server Port="1" IsLog="2" MaxLogFileSize="10"/></Root>)", 1,
         true, 10485760ULL},
        {"not the Root element", R"(<Other><Server Port="4841" IsLog="1"/></Other>)", 4840, false,
         Log::kDefaultMaxFileSize},
    };
    for (Case const& c : cases) {
        // An inner scope for each case, so the journal settings of one case do not reach the next.
        LogSettingsScope inner;
        pugi::xml_document in;
        ASSERT_TRUE(in.load_string(c.xml)) << c.name;
        OpcUAServer loaded;
        loaded.Load(in.first_child());
        EXPECT_EQ(loaded.port_, c.port) << c.name;
        EXPECT_EQ(Log::enabled_, c.enabled) << c.name;
        EXPECT_EQ(Log::max_file_size_, c.file_size) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
