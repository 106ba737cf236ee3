#pragma once
// What the server hands to clients and must not be guessed: authentication tokens, session
// ids, nonces, subscription and monitored-item ids. All of it comes from the kernel's generator
// (getrandom(2)); a seeded engine would give every later value away to a client that has seen
// a few dozen.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

namespace opcua::detail {

class KernelRandom {
public:
    KernelRandom();
    ~KernelRandom();

    /// Fills `out` straight from the kernel; throws BadStatus(BadInternalError) when it cannot.
    void fill(void* out, std::size_t size);
    /// A 32-bit id, never 0, from kernel bytes drawn a block at a time (monitored items come
    /// by the thousand).
    uint32_t nonZeroId();

    /// For the fuzz targets only: the same values for the same seed, so that a stream replays.
    void makeReproducible(uint64_t seed);

private:
    std::array<uint8_t, 512> block_{};
    std::size_t used_ = 512;
    std::unique_ptr<std::mt19937_64> reproducible_;
};

}  // namespace opcua::detail
