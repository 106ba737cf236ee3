#include "model/device_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using ostrel::DeviceRoute;

TEST(DeviceRoute, FieldsChangeTogetherOrAlone) {
    DeviceRoute r;
    EXPECT_FALSE(r.use_reserve());
    EXPECT_EQ(r.current_reserve(), -1);
    r.set({true, 2});
    EXPECT_TRUE(r.use_reserve());
    EXPECT_EQ(r.current_reserve(), 2);
    r.set_use_reserve(false);
    EXPECT_EQ(r.current_reserve(), 2);
    r.set_current_reserve(-1);
    EXPECT_FALSE(r.get().use_reserve);
    EXPECT_EQ(r.get().current_reserve, -1);
}

// The polling thread switches between the main route and reserve 1 while another thread reads:
// the reader never sees "reserve on" without its index.
TEST(DeviceRoute, ReaderNeverSeesATornRoute) {
    DeviceRoute r;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            r.set(i % 2 ? DeviceRoute::State{true, 1} : DeviceRoute::State{false, -1});
        done = true;
    });
    long torn = 0;
    while (!done) {
        DeviceRoute::State const s = r.get();
        torn += s.use_reserve != (s.current_reserve == 1);
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
