/*
 * Scores transcriptions by edit distance and adds the results to running totals owned by the
 * caller.
 */
#include "G2pEvaluation.h"

#include <algorithm>

namespace zento::g2p {

// Keeps one row of the distance table; diagonal holds the value from the previous row that is
// about to be overwritten. "abc" against "abd" gives 1.
size_t G2pEvaluation::EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void G2pEvaluation::Add(G2pScore &score, const std::string &hypothesis,
                        const std::vector<std::string> &references) {
  // Words without references do not enter the totals.
  if (references.empty()) return;
  size_t best = 0, bestDistance = EditDistance(hypothesis, references[0]);
  for (size_t i = 1; i < references.size(); ++i) {
    size_t d = EditDistance(hypothesis, references[i]);
    // On a tie the earlier reference stays, and its length goes into the phone total.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  ++score.words;
  if (bestDistance != 0) ++score.wrongWords;
  score.phones += references[best].size();
  score.phoneErrors += bestDistance;
}

}  // namespace zento::g2p
