// ostrel-open-bench: the window opening and saving a plant of 300,000 tags (20 controllers of
// 15,000 tags, five to a folder), the way the window did it before (the file checked by a parse
// of its own, then loaded, both on the GUI thread) and the way it does now, side by side in one
// run. Measures the whole command and the longest time the GUI thread did not turn its event
// loop (a 1 ms timer's longest gap). Runs offscreen in a temporary home; see bench/README.md.

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "config.h"
#include "server_root.h"

namespace {

// The longest gap between two turns of the GUI thread's event loop while `command` runs, and
// the command's whole time, in ms.
struct Span {
    double total = 0;
    double longest_gap = 0;
};

Span measure(std::function<void()> const& command) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 const now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    QCoreApplication::processEvents();
    clock.restart();
    last = 0;
    command();
    qint64 const end = clock.nsecsElapsed();
    longest = std::max(longest, end - last);
    return {static_cast<double>(end) / 1e6, static_cast<double>(longest) / 1e6};
}

void write_plant(std::string const& path, int controllers, int tags_each) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"4840\" IsLog=\"0\" />\n"
           "\t<Channel Name=\"Net\" Type=\"1\" UpdatePeriod=\"1000\">\n";
    for (int d = 0; d < controllers; ++d) {
        out << "\t\t<Device Name=\"C" << d << "\" Type=\"0\" EthernetName=\"127.0.0." << d + 1
            << "\">\n";
        for (int i = 0; i < tags_each; ++i)
            out << "\t\t\t<Tag Name=\"T" << i << "\" Folder=\"F" << i / 5
                << "\" Type=\"1\" Status=\"1\" Variable=\"1\" DataTypeId=\"10\" AccessLevel=\"1\" "
                   "Number=\""
                << i / 5 << "\" Description=\"\" />\n";
        out << "\t\t</Device>\n";
    }
    out << "\t</Channel>\n</Root>\n";
}

void row(char const* what, Span const& before, Span const& after) {
    std::printf("%-28s %10.0f %10.0f %10.0f %10.0f %7.1fx\n", what, before.total,
                before.longest_gap, after.total, after.longest_gap,
                before.longest_gap / std::max(after.longest_gap, 0.001));
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does (app/main.cpp); `--arenas` leaves glibc's default to compare.
    bool const default_arenas = argc > 1 && std::string(argv[1]) == "--arenas";
    if (!default_arenas)
        mallopt(M_ARENA_MAX, 1);
    std::filesystem::path const home =
        std::filesystem::temp_directory_path() / ("ostrel-open-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "run");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Q_INIT_RESOURCE(Config);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("IC Merovan");
    QCoreApplication::setApplicationName("OstrelOpcUAServerBench");

    Config window;
    std::string const installed = Config::installed_config_path().toStdString();
    std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
    write_plant(installed, 20, 15000);
    std::printf("file: 300,000 tags, %.1f MB\n\n",
                static_cast<double>(std::filesystem::file_size(installed)) / 1e6);
    std::printf("%-28s %10s %10s %10s %10s %8s\n", "ms", "before", "frozen", "after", "frozen",
                "frozen");

    for (int round = 0; round < 2; ++round) {
        // Before: the check's parse and the load, on the GUI thread.
        Span const open_before = measure([&] {
            pugi::xml_document doc;
            std::ifstream in(installed, std::ios::binary);
            std::string const text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            doc.load_buffer(text.data(), text.size());
            window.clear();
            window.server()->load_config_file(installed);
            window.update_ui();
        });
        window.setWindowModified(false);
        Span const open_after = measure([&] { window.get_config(); });
        window.setWindowModified(false);
        std::string const saved = (home / "saved.xml").string();
        Span const save_before = measure([&] { window.server()->save_config_file(saved); });
        Span const save_after = measure([&] { window.save_file(QString::fromStdString(saved)); });

        if (round == 1) {
            row("open 300,000 tags", open_before, open_after);
            row("save 300,000 tags", save_before, save_after);
        }
    }
    std::filesystem::remove_all(home);
    return 0;
}
