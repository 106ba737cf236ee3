#pragma once

#include "controllers/ostrel5.h"

namespace ostrel {

// The 5-series layouts and polling with tag sets of their own: the inputs that these units lack
// get no tags.
class OstrelEF_L : public Ostrel5L {
public:
    OstrelEF_L();
};

class OstrelEF_ML : public Ostrel5ML {
public:
    OstrelEF_ML();
};

}  // namespace ostrel
