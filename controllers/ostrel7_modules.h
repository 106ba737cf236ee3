#pragma once

namespace ostrel {

// The input modules of the 7-series: modules 01..03 of 16 channels (points 1..48) with the
// discrete channels 9..16, module 04 (49..56) all discrete, and modules of 12 channels from
// point 57 up to `last12` with the discrete channels 9..12.
inline bool ModuleChannelIsDiscrete(unsigned n, unsigned last12) {
    if (n >= 1 && n <= 48)
        return (n - 1) / 8 % 2 == 1;
    if (n >= 49 && n <= 56)
        return true;
    return n >= 57 && n <= last12 && (n - 57) % 12 >= 8;
}

}  // namespace ostrel
