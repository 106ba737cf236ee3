#pragma once

// Progress sink of long operations on the GUI thread (the address-space build of a server start):
// the operation reports its range and position and learns whether the user cancelled.
class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    virtual void setValue(int value) = 0;
    virtual int value() const = 0;
    virtual void setRange(int minimum, int maximum) = 0;
    virtual bool wasCanceled() const = 0;
};
