/*
 * Builds a network whose words are the phones themselves, in one subtree, with a loop model for
 * each phone. A single MergedStates is handed to the loop models and then to the tree, and the
 * network's merged range and pairs are read from it at the end.
 */
#include "PhoneLoopCompiler.h"

#include "engine/Exception.h"

namespace zento::net {

NetworkDescription PhoneLoopCompiler::Compile(const AcousticInventory &inventory,
                                              const PhoneAlphabet *alphabet, char silence) {
  if (!inventory.HasPhone(silence)) {
    ZENTO_RAISE(Tools, "the tied triphone table has no model of the silence phone " +
                           std::string(1, silence));
  }
  NetworkDescription n;
  n.tiedListDigest = inventory.TableDigest();
  n.phoneSet = inventory.PhoneSet();
  n.multiplier = inventory.Multiplier();
  MergedStates merged(inventory.FirstMergedState());
  n.loopModels.push_back(inventory.Loop(silence, merged));
  for (char c : n.phoneSet) {
    // Silence was added above, so it is passed over here: the phone set "a#b" gives the loop order
    // "#ab", while the words below keep the order a, #, b.
    if (c != silence) n.loopModels.push_back(inventory.Loop(c, merged));
  }
  n.words.resize(1);
  n.words[0].name = "<s>";
  PrefixTree tree;
  for (char c : n.phoneSet) {
    NetWord w;
    w.name = std::string(1, c);
    if (alphabet != nullptr) w.secondText = alphabet->Name(c);
    w.transcriptions = {std::string(1, c)};
    // The size before push_back is the number the word is about to get; the first phone becomes
    // word 1, after "<s>".
    tree.Insert(static_cast<uint32_t>(n.words.size()), w.transcriptions[0]);
    n.words.push_back(std::move(w));
  }
  n.subTrees.push_back(tree.Build(inventory.Models(), n.phoneSet, merged, 1,
                                  static_cast<uint32_t>(n.words.size() - 1)));
  // Read last, since both Loop and Build work with merged.
  n.firstMergedState = merged.First();
  n.lastMergedState = merged.Last();
  n.mergePairs = merged.Pairs();
  return n;
}

}  // namespace zento::net
