#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// A pseudo-terminal pair standing in for a serial line: the code under test opens `slave_path`,
// the test plays the far end on `master`. The slave is raw, so nothing is echoed or translated.
class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        // Kept open, so the master never sees a hang-up between the openings of the slave.
        slave_keeper = slave;
        slave_path = name;
    }
    ~PtyPair() {
        ::close(master);
        if (slave_keeper >= 0) {
            ::close(slave_keeper);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void send(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                throw std::runtime_error("write to pty master failed");
            }
            done += static_cast<size_t>(n);
        }
    }

    // Reads until `count` bytes have come or `timeout` has passed; returns what came.
    std::vector<uint8_t> receive(size_t count, std::chrono::milliseconds timeout) const {
        std::vector<uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            uint8_t buffer[256];
            ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

    // Bytes waiting in the slave's input, as the code under test would read them.
    int waiting_for_slave() const {
        int n = 0;
        ::ioctl(slave_keeper, FIONREAD, &n);
        return n;
    }

    int master = -1;
    int slave_keeper = -1;
    std::string slave_path;
};
