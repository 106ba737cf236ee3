// Saving the configuration safely: a link stays a link and its target gets the text, the file
// keeps its permission bits, and a save killed at any moment leaves a whole file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "server_object_fixture.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
namespace fs = std::filesystem;

mode_t mode_of(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ConfigSave, ReplacesTheLinkTargetAndKeepsItsMode) {
    struct Case {
        char const* name;
        mode_t mode;        // of the existing file; 0 for none
        char const* links;  // how Config.xml reaches it: "", "abs", "rel", "chain"
    } const cases[] = {
        {"private file", 0600, ""},
        {"shared file", 0644, ""},
        {"absolute link", 0600, "abs"},
        {"relative link", 0640, "rel"},
        {"chain of two links", 0600, "chain"},
        {"no file yet", 0, ""},
    };
    mode_t const mask = ::umask(022);
    for (Case const& c : cases) {
        TempDir dir;
        fs::create_directories(dir.path / "real");
        std::string const path = dir.file("Config.xml");
        std::string const links = c.links;
        std::string const target = links.empty() ? path : dir.file("real/Config.xml");
        if (c.mode != 0) {
            write_file(target, "old");
            ::chmod(target.c_str(), c.mode);
        }
        if (links == "abs")
            fs::create_symlink(target, path);
        else if (links == "rel")
            fs::create_symlink("real/Config.xml", path);
        else if (links == "chain") {
            fs::create_symlink("Config.xml", dir.path / "real/link.xml");
            fs::create_symlink("real/link.xml", path);
        }
        OpcUAServer root;
        add_channel(root, "Line1", Channel::Ethernet);
        ASSERT_TRUE(root.save_config_file(path)) << c.name;
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)), !links.empty()) << c.name;
        EXPECT_NE(read_file(target).find("Line1"), std::string::npos) << c.name;
        EXPECT_EQ(mode_of(target), c.mode != 0 ? c.mode : 0644) << c.name;
        // Nothing left beside it.
        size_t files = 0;
        for (auto const& e : fs::recursive_directory_iterator(dir.path))
            files += e.path().string().find(".tmp") != std::string::npos;
        EXPECT_EQ(files, 0U) << c.name;
    }
    ::umask(mask);
}

// A process that saves two configurations in turn is killed at random moments; each time the
// file is one of the two, whole.
TEST(ConfigSave, KillMidSaveLeavesAWholeFile) {
    TempDir dir;
    std::string const path = dir.file("Config.xml");
    OpcUAServer small;
    add_channel(small, "Small", Channel::Ethernet);
    OpcUAServer large;
    for (int c = 0; c < 4; ++c) {
        Channel* channel = add_channel(large, "Net" + std::to_string(c), Channel::Ethernet);
        for (int d = 0; d < 5; ++d)
            add_device(*channel, "D" + std::to_string(d), Device::Type::ZGK,
                       [](Tag const&) { return true; });
    }
    ASSERT_TRUE(small.save_config_file(dir.file("small.xml")));
    ASSERT_TRUE(large.save_config_file(dir.file("large.xml")));
    std::string const texts[] = {read_file(dir.file("small.xml")),
                                 read_file(dir.file("large.xml"))};
    ASSERT_TRUE(small.save_config_file(path));

    std::mt19937 random(12345);
    for (int kill = 0; kill < 8; ++kill) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i)
                (i % 2 ? small : large).save_config_file(path);
        }
        // Let it get into its stride, then strike somewhere inside a save.
        struct stat first {};
        ::stat(path.c_str(), &first);
        EXPECT_TRUE(eventually([&] {
            struct stat now {};
            return ::stat(path.c_str(), &now) == 0 && now.st_ino != first.st_ino;
        }));
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string const text = read_file(path);
        EXPECT_TRUE(text == texts[0] || text == texts[1]) << kill << ": " << text.size();
        OpcUAServer loaded;
        EXPECT_TRUE(loaded.load_config_file(path)) << loaded.load_error();
    }
}

}  // namespace
}  // namespace ostrel
