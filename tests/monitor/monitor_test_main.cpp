// The monitor's tests that need an application object but not the configurator: headless.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The offscreen platform keeps its screen objects past the application object.
extern "C" char const* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
