// The configurator's tests on the headless (offscreen) platform.

#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdlib>

#include "app_test_env.h"

// The toolkit's offscreen platform does not free its screen objects when the application object
// goes; nothing of ours is involved.
extern "C" char const* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}

int main(int argc, char** argv) {
    if (!make_test_folders())
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    int const result = run_tests_in_application(argc, argv);
    remove_test_folders();
    return result;
}
