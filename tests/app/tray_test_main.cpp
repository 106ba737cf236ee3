// The configurator's tray tests need a real X server with a system tray: the program starts a
// virtual X server (Xvfb) of its own and holds the tray manager's selection on it, so that the
// toolkit finds a tray. No icon is ever docked; the tests drive the icon's signals themselves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_test_env.h"
#include "tray_test_env.h"

namespace {

// Starts Xvfb on a free display and returns its number, -1 when it did not come up in time.
int start_xvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid = ::fork();
    if (pid == 0) {
        // The server ends with this program, even when the program dies, and keeps off its output
        // (whoever reads that output would otherwise wait for the server too).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int const null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(fds[0]);
        std::string const fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                 "1024x768x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

// Claims the system tray manager's selection of screen 0, as a desktop's tray does.
xcb_connection_t* hold_tray_selection() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return nullptr;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t const window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    char const name[] = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (!atom)
        return nullptr;
    xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(c);
    return c;
}

xcb_connection_t* tray = nullptr;

}  // namespace

bool take_tray_down() {
    if (!tray)
        return false;
    // The manager's window goes with its connection, and the selection with it.
    xcb_disconnect(tray);
    tray = nullptr;
    return true;
}

bool bring_tray_up() {
    if (!tray)
        tray = hold_tray_selection();
    return tray != nullptr;
}

// The toolkit's X11 platform leaves a few buffers of the D-Bus library and of its screens behind
// when the application object goes; nothing of ours is involved.
extern "C" char const* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\nleak:libqxcb.so\nleak:libQt5XcbQpa.so\n";
}

int main(int argc, char** argv) {
    if (!make_test_folders())
        return 2;
    pid_t xvfb = -1;
    int const display = start_xvfb(xvfb);
    if (display < 0) {
        std::fprintf(stderr, "tray tests: Xvfb did not start\n");
        return 2;
    }
    std::string const name = ":" + std::to_string(display);
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No OpenGL: the toolkit's GLX probe loads the system's GL driver, which keeps a buffer it
    // never frees and is unloaded before the leak check, so no suppression can name it.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    int result = 2;
    if (bring_tray_up()) {
        testing::InitGoogleTest(&argc, argv);
        result = run_tests_in_application(argc, argv);
        take_tray_down();
    } else {
        std::fprintf(stderr, "tray tests: cannot hold the tray selection on %s\n", name.c_str());
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    remove_test_folders();
    return result;
}
