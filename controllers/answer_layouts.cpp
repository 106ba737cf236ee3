#include "controllers/answer_layouts.h"

#include <cstring>

namespace ostrel {

namespace {

bool has_alg(AlgRecords which, size_t i, size_t regs, size_t algs) {
    return i < algs && (which == AlgRecords::FirstHalf ? i < regs / 2 : i % 2 == 0);
}

}  // namespace

size_t RegulatorAnswerSize(AlgRecords which, size_t regs, size_t algs) {
    size_t size = 1 + sizeof(Device::Reg) * regs;
    for (size_t i = 0; i < regs; ++i)
        size += has_alg(which, i, regs, algs) ? sizeof(Device::RegAlg) : 0;
    return size;
}

bool TakeRegulators(std::vector<uint8_t> const& a, AlgRecords which, std::vector<Device::Reg>& regs,
                    std::vector<Device::RegAlg>& algs) {
    if (a.size() < RegulatorAnswerSize(which, regs.size(), algs.size()) ||
        a[0] != Device::CMD_GET_REG_COEF)
        return false;
    size_t at = 1;
    for (size_t i = 0; i < regs.size(); ++i) {
        std::memcpy(&regs[i], a.data() + at, sizeof(Device::Reg));
        at += sizeof(Device::Reg);
        if (has_alg(which, i, regs.size(), algs.size())) {
            std::memcpy(&algs[i], a.data() + at, sizeof(Device::RegAlg));
            at += sizeof(Device::RegAlg);
        }
    }
    return true;
}

std::optional<size_t> CountedItems(std::vector<uint8_t> const& a, uint8_t command,
                                   size_t count_bytes, size_t item, size_t max) {
    size_t const header = 1 + count_bytes;
    if (a.size() < header || a[0] != command)
        return std::nullopt;
    size_t count = 0;
    for (size_t i = 1; i < header; ++i)
        count = count << 8 | a[i];
    if (count > max || a.size() < header + item * count)
        return std::nullopt;
    return count;
}

}  // namespace ostrel
