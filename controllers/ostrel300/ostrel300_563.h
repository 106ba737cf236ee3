#pragma once

#include "controllers/ostrel300/ostrel300.h"

namespace ostrel {

// The 300-series controller with 800 non-volatile memory cells.
class Ostrel300_563 : public Ostrel300 {
public:
    Ostrel300_563();
    int alg_memory_count() const override { return 800; }
};

}  // namespace ostrel
