#pragma once

#include <atomic>

#include "controllers/ostrel7_sized.h"

namespace ostrel {

// Modular controller with analog and discrete input modules, 24 external channels, 24
// calculated parameters and 35 outputs. Older units send a 179-byte state block in which the
// discrete inputs sit 20 cells lower and only outputs 1..10 and 16..20 have a state.
class Ostrel7ML : public Ostrel7Sized {
public:
    Ostrel7ML();

    static constexpr size_t kOldLayoutStates = 179;

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override;
    bool UpdateStates(std::list<Tag*>& tags) override;
    bool UpdateValues(std::list<Tag*>& tags) override;
    using Ostrel7Sized::UpdateStates;
    using Ostrel7Sized::UpdateValues;

    // The last states answer had the older layout. Writes read the layout on the server's
    // thread while the polling thread sets it.
    std::atomic<bool> old_layout_{false};
};

class Ostrel7_2ML : public Ostrel7ML {
public:
    Ostrel7_2ML();
};

}  // namespace ostrel
