#pragma once

#include <gtest/gtest.h>

#include "runtime/tcp_transmitter.h"

// TcpTransmitter::set_port is process-wide. A suite whose tests move it derives its fixture from
// this one, which puts the default back after every test, however the test ended.
template <class Base = ::testing::Test>
class ControllerPortTest : public Base {
protected:
    void TearDown() override {
        ostrel::TcpTransmitter::set_port(ostrel::TcpTransmitter::DEFAULT_PORT);
        Base::TearDown();
    }
};
