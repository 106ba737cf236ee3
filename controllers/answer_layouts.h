#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/device.h"

namespace ostrel {

// Which regulators of a GET_REG_COEF answer are followed by their special-algorithm record:
// the first half of them, or those of even index (regulators 1, 3, 5, ...).
enum class AlgRecords { FirstHalf, EvenIndexes };

// The length an answer must have: the command byte, every regulator record and the algorithm
// records that `which` places.
size_t RegulatorAnswerSize(AlgRecords which, size_t regs, size_t algs);

// Copies a GET_REG_COEF answer into the records: from byte 1 on, each regulator record followed
// by its algorithm record where `which` gives it one; bytes beyond are ignored. False, leaving
// the records as they were, for a short answer or one to another command.
bool TakeRegulators(std::vector<uint8_t> const& answer, AlgRecords which,
                    std::vector<Device::Reg>& regs, std::vector<Device::RegAlg>& algs);

// The item count of an answer [command, count, items...] whose count takes `count_bytes` bytes
// (big-endian) and announces items of `item` bytes: nothing when the answer is for another
// command, counts more than `max`, or is shorter than its count says.
std::optional<size_t> CountedItems(std::vector<uint8_t> const& answer, uint8_t command,
                                   size_t count_bytes, size_t item, size_t max);

}  // namespace ostrel
