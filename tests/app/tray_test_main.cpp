// The configurator's tray tests need a real X server with a system tray: the program starts a
// virtual X server (Xvfb) of its own and holds the tray manager's selection on it, so that the
// toolkit finds a tray. The tray docks icons only where a test asks for it; mostly the tests
// drive the icon's signals themselves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QObject>
#include <QPoint>
#include <QTimer>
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

xcb_atom_t intern(xcb_connection_t* c, char const* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t const atom = reply->atom;
    std::free(reply);
    return atom;
}

struct Tray {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t opcode = XCB_ATOM_NONE;  // the icons' requests
    xcb_atom_t xembed = XCB_ATOM_NONE;
};

// Claims the system tray manager's selection of screen 0, as a desktop's tray does, with its
// window along the bottom right of the screen.
bool hold_tray_selection(Tray& tray) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t const window = xcb_generate_id(c);
    QPoint const at = kDockedIconPlace - QPoint(3, 3);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 120, 28, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_atom_t const selection = intern(c, "_NET_SYSTEM_TRAY_S0");
    if (selection == XCB_ATOM_NONE) {
        xcb_disconnect(c);
        return false;
    }
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    tray = Tray{c, window, intern(c, "_NET_SYSTEM_TRAY_OPCODE"), intern(c, "_XEMBED")};
    xcb_flush(c);
    return true;
}

// Docks the icon windows that asked for it since the last look (the tray's first icon place
// for each), as the system tray and XEmbed protocols have it: kept alive if the tray goes,
// reparented, mapped, and told that they are embedded.
void dock_requested_icons(Tray const& tray) {
    constexpr uint32_t kRequestDock = 0;
    constexpr uint32_t kEmbeddedNotify = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(tray.connection)) {
        auto const* message = reinterpret_cast<xcb_client_message_event_t const*>(event);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == tray.opcode &&
            message->data.data32[1] == kRequestDock) {
            xcb_window_t const icon = message->data.data32[2];
            xcb_change_save_set(tray.connection, XCB_SET_MODE_INSERT, icon);
            xcb_reparent_window(tray.connection, icon, tray.window, 3, 3);
            xcb_map_window(tray.connection, icon);
            xcb_client_message_event_t notice{};
            notice.response_type = XCB_CLIENT_MESSAGE;
            notice.format = 32;
            notice.window = icon;
            notice.type = tray.xembed;
            notice.data.data32[0] = XCB_CURRENT_TIME;
            notice.data.data32[1] = kEmbeddedNotify;
            notice.data.data32[3] = tray.window;
            xcb_send_event(tray.connection, 0, icon, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<char const*>(&notice));
            xcb_flush(tray.connection);
        }
        std::free(event);
    }
}

Tray tray;
// Looks for dock requests while a docking tray is up.
QTimer* docking = nullptr;

}  // namespace

bool take_tray_down() {
    if (!tray.connection)
        return false;
    delete docking;
    docking = nullptr;
    // The manager's window goes with its connection, and the selection with it.
    xcb_disconnect(tray.connection);
    tray = Tray{};
    return true;
}

bool bring_tray_up(bool dock) {
    if (!tray.connection && !hold_tray_selection(tray))
        return false;
    if (dock && !docking) {
        docking = new QTimer;
        docking->setInterval(10);
        QObject::connect(docking, &QTimer::timeout, [] { dock_requested_icons(tray); });
        docking->start();
    }
    return true;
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
