/*
 * Resamples audio at a changed step and counts word edits by dynamic programming; neither function
 * keeps state between calls.
 */
#include "support/SpeakerShift.h"

#include <algorithm>
#include <cmath>

namespace zento::fixtures {

std::vector<int16_t> Shifted(const std::vector<int16_t> &samples, double factor) {
  std::vector<int16_t> out;
  // Keeps i + 1 inside the input, so fewer than two samples give none; 5 samples at factor 1.5
  // read t = 0, 1.5 and 3.
  for (double t = 0.0; t + 1.0 < static_cast<double>(samples.size()); t += factor) {
    const size_t i = static_cast<size_t>(t);
    const double f = t - static_cast<double>(i);
    out.push_back(static_cast<int16_t>(std::lround((1.0 - f) * samples[i] + f * samples[i + 1])));
  }
  return out;
}

size_t WordErrors(const std::vector<std::string> &reference,
                  const std::vector<std::string> &hypothesis) {
  std::vector<size_t> row(hypothesis.size() + 1);
  for (size_t j = 0; j < row.size(); j++) row[j] = j;
  for (size_t i = 1; i <= reference.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hypothesis.size(); j++) {
      // The old value is the next column's diagonal, so it is kept before being overwritten.
      const size_t up = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[hypothesis.size()];
}

}  // namespace zento::fixtures
