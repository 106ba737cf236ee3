#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// Progress sink of long operations (the load and save of a configuration, the address-space build
// of a server start): the operation reports its range and position and learns whether the user
// cancelled.
class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    virtual void setValue(int value) = 0;
    virtual int value() const = 0;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual bool wasCanceled() const = 0;
    // Lets up to `time` pass while the operation waits for another thread; an indicator on the
    // GUI thread keeps the window's events going meanwhile instead of sleeping.
    virtual void idle(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }
};

// A progress sink that another thread reads: the operation runs on a worker thread, the caller
// (the GUI thread, a signal watcher) shows its position and asks for the cancel.
class SharedProgress : public ProgressIndicator {
public:
    void setValue(int value) override { value_ = value; }
    int value() const override { return value_; }
    void setRange(int minimum, int maximum) override {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    bool wasCanceled() const override { return cancelled_; }
    void cancel() { cancelled_ = true; }

private:
    std::atomic<int> value_{0};
    std::atomic<int> minimum_{0};
    std::atomic<int> maximum_{0};
    std::atomic<bool> cancelled_{false};
};
