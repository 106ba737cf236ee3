/*
 * Tests model/paths.h: the per-user configuration folder taken from XDG_CONFIG_HOME or HOME, the
 * creation of a file's parent folders, and the opc.tcp endpoint URL built from the host name.
 * EnvVar sets or unsets one variable for a scope and restores its old value, or its absence, on
 * destruction.
 */
#include "model/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets or unsets one environment variable for the life of the object.
class EnvVar {
public:
    // The old value is copied before the change, since getenv's pointer may not survive setenv or
    // unsetenv.
    EnvVar(char const* name, std::optional<std::string> value) : name_(name) {
        if (char const* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    char const* name_;
    std::optional<std::string> old_;
};

// An empty XDG_CONFIG_HOME falls back to HOME/.config, and a trailing slash is kept, giving "//".
// With neither variable set the path starts with a literal "~".
TEST(Paths, LocalAppdataPathFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> xdg, home;
        char const* expected;
    } const cases[] = {
        {"/tmp/cfg", "/home/op", "/tmp/cfg/IC Merovan/OstrelOpcUA"},
        {std::nullopt, "/home/op", "/home/op/.config/IC Merovan/OstrelOpcUA"},
        {"", "/home/op", "/home/op/.config/IC Merovan/OstrelOpcUA"},
        {"/tmp/cfg/", std::nullopt, "/tmp/cfg//IC Merovan/OstrelOpcUA"},
        {std::nullopt, std::nullopt, "~/.config/IC Merovan/OstrelOpcUA"},
    };
    for (auto const& c : cases) {
        // Both guards die at the end of each iteration, so every case starts from the test's own
        // environment.
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(local_appdata_path().string(), c.expected);
    }
}

TEST(Paths, CreateFilePath) {
    TempDir const folder("paths-test");
    fs::path const root = folder.path / "new";
    std::string const file = (root / "a" / "b" / "Config.xml").string();
    EXPECT_TRUE(create_file_path(file));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    // Existing folders still give true, while a bare file name with no folder part gives false.
    EXPECT_TRUE(create_file_path(file));
    EXPECT_FALSE(create_file_path("Config.xml"));
}

TEST(Paths, EndpointUrlCarriesTheHostName) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, 255), 0);
    EXPECT_EQ(tcp_hostname_url(4840), std::string("opc.tcp://") + host + ":4840");
    EXPECT_EQ(tcp_hostname_url(65535), std::string("opc.tcp://") + host + ":65535");
}

}  // namespace
