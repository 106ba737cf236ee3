#include "runtime/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "eventually.h"
#include "journal_scope.h"
#include "model/unode.h"

namespace fs = std::filesystem;
using std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

// Any tree node can own a journal.
struct Node : ostrel::UNode {
    std::string GetXmlElement() const override { return "Node"; }
};

void write_file(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(Log, DisabledJournalsRegisterQueueAndCreateNothing) {
    JournalScope scope;
    Log::enabled_ = false;
    Node device;
    Log::register_file(&device, "ttyS0_A");
    Log::start();
    EXPECT_FALSE(Log::running_);
    Log::write(&device, "text");
    Log::stop();
    EXPECT_TRUE(fs::is_empty(scope.dir));
}

TEST(Log, JournalHoldsStartEveryTryAndStopWithTimeStamps) {
    JournalScope scope;
    Node device, unregistered;
    Log::register_file(&device, "ttyS0_A");
    Log::write(&device, "before start");  // dropped: not running
    Log::start();
    Log::write(&device, "Result Success Try 0");
    Log::write(&unregistered, "dropped");
    Log::write(nullptr, "dropped too");
    Log::stop();
    Log::write(&device, "after stop");

    const auto lines = lines_of(scope.dir / "ttyS0_A.log");
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d:\d{3} .*)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    }
    EXPECT_EQ(scope.texts("ttyS0_A.log"),
              (std::vector<std::string>{"Start", "Result Success Try 0", "Stop"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(scope.dir), fs::directory_iterator()), 1);

    // Registered but closed after the stop: a new start without registering stays silent.
    Log::start();
    Log::write(&device, "silent");
    Log::stop();
    EXPECT_EQ(lines_of(scope.dir / "ttyS0_A.log").size(), 3u);
}

TEST(Log, NamesNeverLeaveTheJournalDirectory) {
    JournalScope scope;
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {{"10.0.0.5_Pump", "10.0.0.5_Pump.log"},
                          {"dev/ttyS0_Pump", "dev_ttyS0_Pump.log"},
                          {"../Pump", "___Pump.log"},
                          {"a\\..\\b", "a____b.log"}};
    std::vector<std::unique_ptr<Node>> devices;
    for (const Case& c : cases) {
        devices.push_back(std::make_unique<Node>());
        Log::register_file(devices.back().get(), c.name);
    }
    Log::start();
    Log::stop();
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(scope.dir)) {
        files.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    for (const Case& c : cases) {
        expected.insert(c.file);
    }
    EXPECT_EQ(files, expected);
}

TEST(Log, RotationKeepsEveryLineAndNeverReusesAName) {
    JournalScope scope;
    constexpr uint64_t kLimit = 1048576;  // the smallest limit there is
    Log::max_file_size_ = kLimit;
    Node device;
    Log::register_file(&device, "ttyS0_A");
    Log::start();
    std::multiset<std::string> written{"Start", "Stop"};
    const std::string padding(170000, '.');
    for (int i = 0; i < 40; ++i) {
        std::string text = "Result ReadFailed Try " + std::to_string(i) + padding;
        written.insert(text);
        Log::write(&device, text);
    }
    Log::stop();

    const std::regex rotated(R"(ttyS0_A_\d{8}_\d{6}(_\d+)?\.log)");
    std::multiset<std::string> found;
    size_t rotated_files = 0;
    for (const auto& entry : fs::directory_iterator(scope.dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "ttyS0_A.log") {
            EXPECT_TRUE(std::regex_match(name, rotated)) << name;
            EXPECT_GT(fs::file_size(entry.path()), kLimit) << name;  // its last line took it past
            ++rotated_files;
        }
        for (const auto& text : JournalScope::texts_of(entry.path())) {
            found.insert(text);
        }
    }
    EXPECT_GE(rotated_files, 5u);
    EXPECT_EQ(found, written);
}

TEST(Log, TotalLimitDropsLinesUntilTheDirectoryShrinks) {
    JournalScope scope;
    Log::max_file_size_ = 1048576;
    Log::max_full_size_ = 1048576;
    const fs::path old = scope.dir / "archive" / "OLD.LOG";
    write_file(old, 1048577);
    Node device;

    Log::register_file(&device, "ttyS0_A");
    Log::start();
    Log::write(&device, "dropped");
    Log::stop();
    EXPECT_TRUE(scope.texts("ttyS0_A.log").empty());

    fs::remove(old);
    Log::register_file(&device, "ttyS0_A");
    Log::start();
    Log::write(&device, "kept");
    Log::stop();
    EXPECT_EQ(scope.texts("ttyS0_A.log"), (std::vector<std::string>{"Start", "kept", "Stop"}));
}

TEST(Log, JournalThatCannotBeOpenedStaysSilent) {
    JournalScope scope;
    // A directory that cannot be made: a plain file stands where its parent would be.
    write_file(scope.dir / "plain", 1);
    Log::default_save_path_ = scope.dir / "plain" / "missing";
    Node device;
    Log::register_file(&device, "ttyS0_A");
    Log::start();
    Log::write(&device, "lost");
    Log::stop();
    EXPECT_EQ(std::distance(fs::directory_iterator(scope.dir), fs::directory_iterator()), 1);
}

// A journal whose target takes nothing more (a full pipe nobody reads, as a disk that stalls):
// the worker is held up in its first write, the queue stops at its bound, every write returns at
// once, and once the target takes lines again one line tells how many were dropped.
TEST(Log, StalledJournalKeepsItsQueueBounded) {
    JournalScope scope;
    fs::path const target = scope.dir / "stalled.log";
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    // Opened for reading first, so that the opens for writing do not wait for a reader.
    int const reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The pipe filled up to its capacity before the journal writes anything.
    int const filler = open(target.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    std::string const fill(4096, 'f');
    size_t filled = 0;
    for (ssize_t n; (n = write(filler, fill.data(), fill.size())) > 0;)
        filled += static_cast<size_t>(n);
    close(filler);
    Node device;
    Log::register_file(&device, "stalled");
    Log::start();
    // The worker has taken "Start" and is held up writing it.
    EXPECT_TRUE(eventually([] { return Log::queued() == 0; }));

    std::string const line(200, 'x');
    constexpr size_t kBeyond = 2 * Log::kMaxQueuedLines;
    auto const t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < Log::kMaxQueuedLines + kBeyond; ++i)
        Log::write(&device, line);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // none waited for the worker
    EXPECT_EQ(Log::queued(), Log::kMaxQueuedLines);

    // The target takes lines again: everything queued is written, and the note.
    fcntl(reader, F_SETFL, 0);
    std::string written;
    std::thread drain([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<size_t>(n));
    });
    Log::stop();  // the journal closes: the reader sees its end
    drain.join();
    close(reader);
    ASSERT_GT(written.size(), filled);
    EXPECT_NE(written.find(" Dropped " + std::to_string(kBeyond) +
                           " lines: the journal could not keep up\n"),
              std::string::npos);
    EXPECT_EQ(static_cast<size_t>(std::count(written.begin(), written.end(), '\n')),
              1 + Log::kMaxQueuedLines + 1 + 1);  // Start, the lines, the note, Stop
}

TEST(Log, DirectorySizeCountsLogFilesOnly) {
    JournalScope scope;
    write_file(scope.dir / "a.log", 10);
    write_file(scope.dir / "sub" / "b.LoG", 20);
    write_file(scope.dir / "c.txt", 40);
    write_file(scope.dir / "outside" / "big.bin", 80);
    fs::create_symlink(scope.dir / "a.log", scope.dir / "link.log");
    fs::create_directory_symlink(scope.dir / "sub", scope.dir / "sublink");
    EXPECT_EQ(directory_size(scope.dir), 30u);
    EXPECT_EQ(directory_size(scope.dir / "nothing-here"), 0u);
}

TEST(Log, TimeTextsAndRotatedNames) {
    const char* saved = getenv("TZ");
    std::string saved_tz = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();

    // 5 March 2024 14:07:09.042 UTC
    const system_clock::time_point t =
        system_clock::from_time_t(1709647629) + std::chrono::milliseconds(42);
    EXPECT_EQ(time_point_as_string(t, "%d.%m.%Y %H:%M:%S", true), "05.03.2024 14:07:09:042");
    EXPECT_EQ(time_point_as_string(t, "_%Y%m%d_%H%M%S", false), "_20240305_140709");
    EXPECT_EQ(file_name_with_created_date("/var/log/ostrel/10.0.0.5_Boiler.log", t),
              fs::path("/var/log/ostrel/10.0.0.5_Boiler_20240305_140709.log"));
    EXPECT_TRUE(file_name_with_created_date("", t).empty());
    EXPECT_TRUE(file_name_with_created_date("/var/log/", t).empty());

    if (saved) {
        setenv("TZ", saved_tz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
