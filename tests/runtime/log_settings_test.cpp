// The journal settings as the configuration file or the settings dialog may leave them: an empty
// or relative directory, a missing one, limits of zero or below the per-file limit.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <pugixml.hpp>

#include "journal_scope.h"
#include "model/paths.h"
#include "model/unode.h"
#include "runtime/opcua_server.h"

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1048576;

struct Node : ostrel::UNode {
    std::string GetXmlElement() const override { return "Node"; }
};

// The per-user data directory below the scope's directory for the test's length.
class ConfigHome {
public:
    explicit ConfigHome(const fs::path& home) {
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        had_ = saved != nullptr;
        saved_ = saved ? saved : "";
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }
    ~ConfigHome() {
        if (had_)
            ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

private:
    bool had_;
    std::string saved_;
};

// Journals land in the per-user data directory for an empty setting and below it for a relative
// one, never in the working directory or the root; a missing directory is made.
TEST(LogSettings, JournalDirectoryIsNeverTheWorkingDirectoryOrTheRoot) {
    struct Case {
        const char* name;
        std::string setting;   // "@" stands for the scope's directory
        std::string expected;  // below the scope's directory
    } const cases[] = {
        {"empty", "", "home/IC Merovan/OstrelOpcUA"},
        {"relative", "journals/x", "home/IC Merovan/OstrelOpcUA/journals/x"},
        {"absolute, missing", "@/made/here", "made/here"},
        {"absolute, there", "@", ""},
    };
    for (const Case& c : cases) {
        JournalScope scope;
        ConfigHome home(scope.dir / "home");
        std::string setting = c.setting;
        if (!setting.empty() && setting[0] == '@')
            setting = scope.dir.string() + setting.substr(1);
        Log::default_save_path_ = setting;
        const fs::path expected = c.expected.empty() ? scope.dir : scope.dir / c.expected;
        EXPECT_EQ(Log::journal_directory().lexically_normal(), expected.lexically_normal())
            << c.name;
        Node device;
        Log::register_file(&device, "ttyS0_A");
        Log::start();
        Log::write(&device, "kept");
        Log::stop();
        EXPECT_EQ(JournalScope::texts_of(expected / "ttyS0_A.log"),
                  (std::vector<std::string>{"Start", "kept", "Stop"}))
            << c.name;
    }
}

// The limits the worker applies, from the "Server" element's numbers in MiB.
TEST(LogSettings, LimitsAreNeverBelowOneMiBOrThePerFileLimit) {
    struct Case {
        const char* file_mib;
        const char* full_mib;
        uint64_t file_limit, full_limit;
    } const cases[] = {
        {"256", "4096", 256 * kMiB, 4096 * kMiB},
        {"0", "0", kMiB, kMiB},
        {"-5", "-1", kMiB, kMiB},
        {"1", "0", kMiB, kMiB},
        {"10", "5", 10 * kMiB, 10 * kMiB},
        {"99999999999999999999", "99999999999999999999", UINT64_MAX, UINT64_MAX},
    };
    JournalScope scope;
    for (const Case& c : cases) {
        pugi::xml_document doc;
        pugi::xml_node server = doc.append_child("Root").append_child("Server");
        server.append_attribute("MaxLogFileSize") = c.file_mib;
        server.append_attribute("MaxLogFullSize") = c.full_mib;
        ostrel::OpcUAServer root;
        root.Load(doc.child("Root"));
        EXPECT_EQ(Log::file_limit(), c.file_limit) << c.file_mib;
        EXPECT_EQ(Log::full_limit(), c.full_limit) << c.full_mib;
    }
}

// A limit of zero no longer rotates after every line.
TEST(LogSettings, ZeroFileLimitKeepsOneFile) {
    JournalScope scope;
    Log::max_file_size_ = 0;
    Log::max_full_size_ = 0;
    Node device;
    Log::register_file(&device, "ttyS0_A");
    Log::start();
    for (int i = 0; i < 20; ++i)
        Log::write(&device, "Result ReadFailed Try " + std::to_string(i));
    Log::stop();
    EXPECT_EQ(std::distance(fs::directory_iterator(scope.dir), fs::directory_iterator()), 1);
    EXPECT_EQ(scope.texts("ttyS0_A.log").size(), 22U);
}

}  // namespace
