/*
 * Supplies unguessable bytes from getrandom(2), or from a seeded 64-bit Mersenne Twister engine
 * once makeReproducible has run; nonZeroId takes its ids from a 512-byte block refilled through
 * fill, so both follow the same source.
 */
#include "opcua/server_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "opcua/exception.h"
#include "opcua/statuscodes.h"

namespace opcua::detail {

KernelRandom::KernelRandom() = default;
KernelRandom::~KernelRandom() = default;

void KernelRandom::fill(void* out, std::size_t size) {
    auto* at = static_cast<uint8_t*>(out);
    if (reproducible_) {
        for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>((*reproducible_)());
        return;
    }
    while (size > 0) {
        // Up to 256 bytes come whole once the kernel's pool is ready; a signal may cut a wait.
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw BadStatus(status::BadInternalError);
        }
        // getrandom may return fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

uint32_t KernelRandom::nonZeroId() {
    for (;;) {
        // used_ starts at 512, so the first call refills at once; one block gives 128 ids.
        if (used_ + sizeof(uint32_t) > block_.size()) {
            fill(block_.data(), block_.size());
            used_ = 0;
        }
        uint32_t id;
        std::memcpy(&id, block_.data() + used_, sizeof id);
        std::memset(block_.data() + used_, 0, sizeof id);  // handed out once
        used_ += sizeof id;
        if (id != 0) return id;
    }
}

void KernelRandom::makeReproducible(uint64_t seed) {
    reproducible_ = std::make_unique<std::mt19937_64>(seed);
    // Marks the block spent so that the next id comes from the engine, not from kernel bytes drawn
    // earlier.
    used_ = block_.size();
}

}  // namespace opcua::detail
