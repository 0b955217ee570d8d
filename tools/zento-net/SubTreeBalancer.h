// Splits a vocabulary into subtrees of balanced search cost.
//
// The worker threads of a decoder unit share the work subtree by subtree,
// so the subtrees should cost about the same to search. The cost of a tree
// node is estimated as 1 / depth (roots have depth 1): every started tree
// copy enters all roots, and fewer hypotheses survive the deeper a node
// lies; plus 1/10 for the look-ahead walk, which visits every node of a
// subtree whenever a copy starts. A subtree's cost is the sum over its
// nodes.
//
// Words go to subtrees by the root of their first pronunciation (its first
// two phones, or the phone of a one-phone word): all words below one root
// stay together, so no prefix is built twice, and the roots are dealt out
// largest first, each to the subtree that costs least so far. Further
// pronunciations of a word follow it into its subtree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::net {

class SubTreeBalancer {
 public:
  // The estimated cost of a node at depth (1 for a root).
  static double NodeCost(uint32_t depth) { return 1.0 / depth + 0.1; }

  // pronunciations[i]: the pronunciations of word i (none empty; words
  // without any are placed nowhere). Returns at most count groups of word
  // indices, each ascending, none empty; fewer when there are fewer roots.
  static std::vector<std::vector<uint32_t>> Split(
      const std::vector<std::vector<std::string>> &pronunciations, uint32_t count);
};

}  // namespace zento::net
