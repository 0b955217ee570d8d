// Helpers of the adaptation tests: the tone language spoken by another
// "speaker", and word errors against a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zento::fixtures {

// Every pitch raised by factor (and every sound shorter by it), by linear
// interpolation between the samples.
std::vector<int16_t> Shifted(const std::vector<int16_t> &samples, double factor);

// Substitutions, insertions and deletions of hypothesis against reference.
size_t WordErrors(const std::vector<std::string> &reference,
                  const std::vector<std::string> &hypothesis);

}  // namespace zento::fixtures
