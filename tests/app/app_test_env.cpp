#include "app_test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTranslator>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app_style.h"
#include "singleapplication.h"
#include "temp_dir.h"
#include "translations.h"

namespace {

std::optional<TempDir> g_folder;
std::string g_root;

std::string make_dir(std::string const& path) {
    ::mkdir(path.c_str(), 0700);
    return path;
}

}  // namespace

std::string const& test_root() {
    return g_root;
}

bool make_test_folders() {
    try {
        g_folder.emplace("ostrel-app-test");
    } catch (std::exception const&) {
        return false;
    }
    g_root = g_folder->path.string();
    ::setenv("HOME", make_dir(g_root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", make_dir(g_root + "/home/.config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", make_dir(g_root + "/run").c_str(), 1);
    ::setenv("TMPDIR", make_dir(g_root + "/tmp").c_str(), 1);
    return true;
}

void remove_test_folders() {
    g_folder.reset();
}

int run_tests_in_application(int& argc, char** argv) {
    Q_INIT_RESOURCE(Config);
    SingleApplication app(argc, argv, kInstanceKey);
    QCoreApplication::setOrganizationName("IC Merovan");
    QCoreApplication::setApplicationName("OstrelOpcUAServer");
    QTranslator toolkit;
    QTranslator program;
    install_translations(toolkit, program);
    install_app_style();
    return RUN_ALL_TESTS();
}
