// Small texts and models for the language model toolkit's tests.
#pragma once

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "zento-lm/ArpaModel.h"
#include "zento-lm/NgramCounts.h"
#include "zento-lm/NgramKey.h"

namespace zento::lmtest {

inline ArpaModel ArpaFromText(const std::string &text) {
  std::istringstream in(text);
  return ArpaModel::Read(in);
}

// log10 P(w | context words), by name.
inline double LogP(const ArpaModel &m, std::initializer_list<const char *> context,
                   const char *word) {
  std::vector<uint32_t> c;
  for (const char *name : context) c.push_back(m.Words().Find(name));
  return m.LogProbability(c.data(), c.size(), m.Words().Find(word));
}

// The sum of P(w | context) over every word of the model but "<s>".
inline double Total(const ArpaModel &m, const std::vector<uint32_t> &context) {
  double sum = 0.0;
  for (uint32_t w = 0; w < m.Words().Size(); ++w) {
    if (w == Vocabulary::kStart || !m.HasWord(w)) continue;
    sum += std::pow(10.0, m.LogProbability(context.data(), context.size(), w));
  }
  return sum;
}

// A text with some structure: word i tends to be followed by 3i+k.
inline std::string MarkovText(int sentences, int words, unsigned seed) {
  std::ostringstream out;
  unsigned x = seed;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (int s = 0; s < sentences; ++s) {
    const int length = 1 + static_cast<int>(next() % 8);
    int w = static_cast<int>(next() % words);
    for (int i = 0; i < length; ++i) {
      out << (i ? " " : "") << "w" << w;
      w = next() % 2 ? (3 * w + static_cast<int>(next() % 3)) % words
                     : static_cast<int>(next() % (next() % words + 1));
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace zento::lmtest
