#pragma once

#include "controllers/ostrel5.h"

namespace ostrel {

// Built on the 5-series layouts, with tag sets of their own.
class OstrelEF_L : public Ostrel5L {
public:
    OstrelEF_L();
};

class OstrelEF_ML : public Ostrel5ML {
public:
    OstrelEF_ML();
};

}  // namespace ostrel
