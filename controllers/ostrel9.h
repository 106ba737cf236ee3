#pragma once

#include "model/device.h"

namespace ostrel {

// 9-series. Their tag sets and index mappings come with the models' own polling.
class Ostrel9 : public Device {
public:
    Ostrel9();
};

class Ostrel9N : public Device {
public:
    Ostrel9N();
};

class Ostrel9WD : public Device {
public:
    Ostrel9WD();
};

class Ostrel9MN : public Device {
public:
    Ostrel9MN();
};

}  // namespace ostrel
