// Word and phone error rates of a transcriber's first transcription against
// the pronunciations of a dictionary. A word is right when its first
// transcription is one of its pronunciations; its phone errors are the edit
// distance (substitutions, insertions, deletions) to the closest
// pronunciation, counted against that pronunciation's length.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zento::g2p {

struct G2pScore {
  size_t words = 0;
  size_t wrongWords = 0;
  size_t phones = 0;  // of the closest reference pronunciations
  size_t phoneErrors = 0;
  double WordErrorRate() const { return words == 0 ? 0.0 : 100.0 * wrongWords / words; }
  double PhoneErrorRate() const { return phones == 0 ? 0.0 : 100.0 * phoneErrors / phones; }
};

class G2pEvaluation {
 public:
  static size_t EditDistance(const std::string &a, const std::string &b);
  // Adds one word: hypothesis against its reference pronunciations.
  static void Add(G2pScore &score, const std::string &hypothesis,
                  const std::vector<std::string> &references);
};

}  // namespace zento::g2p
