/*
 * Turns checked words into a network description: it settles the loop phones, has SubTreeBalancer
 * group the words, builds a prefix tree for each group and renumbers its words by where they end
 * in the tree. One MergedStates runs through the loop models and the trees, so its range and pairs
 * are read only after the last tree. ReportSubTree measures each finished tree, and the results
 * stay in the compiler until the next Compile.
 */
#include "WordNetworkCompiler.h"

#include <unordered_set>

#include "SubTreeBalancer.h"
#include "engine/Exception.h"

namespace zento::net {

WordNetworkCompiler::WordNetworkCompiler(const AcousticInventory &inventory, Settings settings)
    : inventory_(inventory), settings_(std::move(settings)) {}

NetworkDescription WordNetworkCompiler::Compile(const std::vector<VocabularyWord> &words) {
  // Cleared first so that a compiler can be used again without mixing in results of the previous
  // run.
  report_.clear();
  missingLoops_.clear();
  std::string loops;
  for (char c : settings_.loopPhones) {
    (inventory_.HasPhone(c) ? loops : missingLoops_) += c;
  }
  // The first loop phone must be modelled; the others may be missing. With "#~" and no model for
  // '#', loops is "~", its first character differs and this raises. The empty test comes first so
  // that an empty setting also raises.
  if (loops.empty() || loops[0] != settings_.loopPhones[0]) {
    ZENTO_RAISE(Tools, "the tied triphone table has no model of the silence phone " +
                           settings_.loopPhones.substr(0, 1));
  }
  std::unordered_set<std::string> names;
  std::vector<std::vector<std::string>> pronunciations;
  // The whole vocabulary is checked before anything is built. pronunciations gets one entry per
  // word in the same order, so the indices that Split returns are valid for words too.
  for (const VocabularyWord &w : words) {
    if (w.name == "<s>") ZENTO_RAISE(Tools, "the word <s> is the sentence boundary, word 0");
    if (!names.insert(w.name).second) ZENTO_RAISE(Tools, "word " + w.name + " given twice");
    if (w.pronunciations.empty()) ZENTO_RAISE(Tools, "word " + w.name + " has no pronunciation");
    for (const std::string &p : w.pronunciations) {
      if (p.empty()) ZENTO_RAISE(Tools, "word " + w.name + " has an empty pronunciation");
      for (char c : p) {
        if (!inventory_.HasPhone(c)) {
          ZENTO_RAISE(Tools, "phone " + std::string(1, c) + " of word " + w.name +
                                 " has no model in the tied triphone table");
        }
      }
    }
    pronunciations.push_back(w.pronunciations);
  }
  if (words.empty()) ZENTO_RAISE(Tools, "no words to compile");

  NetworkDescription n;
  n.tiedListDigest = inventory_.TableDigest();
  n.phoneSet = inventory_.PhoneSet();
  n.multiplier = inventory_.Multiplier();
  n.transcriptionImage = settings_.transcriptionImage;
  MergedStates merged(inventory_.FirstMergedState());
  // The loop phones without silence: "#~" leaves "~".
  std::string loopString = loops.substr(1);
  // The classes are set before the first model is requested, so loop models and trees are built
  // under the same ones.
  merged.SetClasses(MatchPhoneClasses(n.phoneSet, loopString));
  for (char c : loops) n.loopModels.push_back(inventory_.Loop(c, merged));

  n.words.resize(1);
  n.words[0].name = "<s>";
  const std::vector<std::vector<uint32_t>> groups =
      SubTreeBalancer::Split(pronunciations, settings_.subTreeCount);
  for (const std::vector<uint32_t> &group : groups) {
    // Words of earlier groups are already in n.words, so its size is the first free number and the
    // groups get consecutive ranges.
    const uint32_t first = static_cast<uint32_t>(n.words.size());
    PrefixTree tree;
    // Provisional numbers: first + position in the group.
    for (uint32_t i = 0; i < group.size(); ++i) {
      for (const std::string &p : words[group[i]].pronunciations) tree.Insert(first + i, p);
    }
    NetSubTree built = tree.Build(inventory_.Models(), n.phoneSet, merged, first,
                                  static_cast<uint32_t>(group.size()));
    // Renumber by the first word end of each word in node order.
    std::vector<uint32_t> renumbered(group.size(), UINT32_MAX);
    // A node without successors is a word end and its link is a word number; otherwise the link is
    // the index of its first successor and must stay as it is. With first 5, three words and word
    // ends 7, 5, 7, 6 in node order, 7 becomes 5, 5 becomes 6 and 6 becomes 7, so the links read
    // 5, 6, 5, 7.
    uint32_t next = first;
    for (TreeNode &node : built.nodes) {
      if (node.successorCount != 0) continue;
      uint32_t &number = renumbered[node.link - first];
      if (number == UINT32_MAX) number = next++;
      node.link = number;
    }
    // next rises once per word that was met, so any other value means that a word never got a
    // number and its UINT32_MAX would be used as an index below.
    if (next != first + group.size()) ZENTO_RAISE(Tools, "a word without a word end");
    n.words.resize(next);
    for (uint32_t i = 0; i < group.size(); ++i) {
      const VocabularyWord &w = words[group[i]];
      // renumbered is indexed by the provisional position in the group, the same i that was given
      // to Insert.
      NetWord &out = n.words[renumbered[i]];
      out.name = w.name;
      out.secondText = w.secondText;
      out.transcriptions = w.pronunciations;
    }
    // The report must come before the move, which hands the nodes over to the network.
    report_.push_back(ReportSubTree(built));
    n.subTrees.push_back(std::move(built));
  }
  n.firstMergedState = merged.First();
  n.lastMergedState = merged.Last();
  n.mergePairs = merged.Pairs();
  return n;
}

SubTreeReport ReportSubTree(const NetSubTree &tree) {
  SubTreeReport r;
  r.nodes = static_cast<uint32_t>(tree.nodes.size());
  r.roots = tree.rootCount;
  r.words = tree.wordCount;
  r.transcriptions = tree.transcriptionCount;
  // Parents come after their children: walking down from the roots gives
  // every node its depth before its successors are reached.
  std::vector<uint32_t> depth(tree.nodes.size(), 1);
  for (size_t i = tree.nodes.size(); i-- > 0;) {
    const TreeNode &node = tree.nodes[i];
    // A root with two children that are word ends costs 1.1 + 0.6 + 0.6 = 2.3.
    r.cost += SubTreeBalancer::NodeCost(depth[i]);
    for (uint32_t k = node.link; node.successorCount != 0 && k < node.link + node.successorCount;
         ++k) {
      depth[k] = depth[i] + 1;
    }
  }
  // As the look-ahead walks them: a word end that repeats the previous
  // one's word is in order, one at or below the highest word so far is not.
  uint32_t highest = 0, previous = UINT32_MAX;
  // Lets the first word end set highest whatever its number. Word ends 5, 6, 6, 5, 7 count one out
  // of order: the second 6 repeats its predecessor, the second 5 lies below 6, and 7 is a new
  // highest. After the renumbering in Compile, first ends ascend, so only further ends of a word
  // can be counted.
  bool any = false;
  for (const TreeNode &node : tree.nodes) {
    if (node.successorCount != 0 || node.link == previous) continue;
    if (any && node.link <= highest) {
      ++r.wordEndsOutOfOrder;
    } else {
      highest = node.link;
      any = true;
    }
    previous = node.link;
  }
  return r;
}

}  // namespace zento::net
