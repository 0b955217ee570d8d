#include "SubTreeBalancer.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_set>

#include "engine/Exception.h"

namespace zento::net {

std::vector<std::vector<uint32_t>> SubTreeBalancer::Split(
    const std::vector<std::vector<std::string>> &pronunciations, uint32_t count) {
  if (count == 0) ZENTO_RAISE(Tools, "the subtree count must be positive");
  // Roots by their key: first phone and second phone (0 for a one-phone
  // pronunciation), as the prefix tree keys them.
  struct Root {
    double cost = 0;
    std::vector<uint32_t> words;
  };
  std::map<std::string, Root> roots;
  // A node is its phones so far and the phone after it (or the word, for
  // the word end); its cost is counted once.
  std::unordered_set<std::string> nodes;
  for (uint32_t w = 0; w < pronunciations.size(); ++w) {
    if (pronunciations[w].empty()) continue;
    const std::string &first = pronunciations[w].front();
    Root &root = roots[first.substr(0, std::min<size_t>(first.size(), 2)) +
                       (first.size() == 1 ? std::string(1, '\0') : std::string())];
    root.words.push_back(w);
    for (const std::string &p : pronunciations[w]) {
      for (size_t i = 0; i < p.size(); ++i) {
        std::string key = p.substr(0, i + 1);
        key += '\0';
        key += i + 1 < p.size() ? p.substr(i + 1, 1) : "#" + std::to_string(w);
        if (nodes.insert(std::move(key)).second)
          root.cost += NodeCost(static_cast<uint32_t>(i + 1));
      }
    }
  }
  std::vector<const Root *> order;
  for (const auto &[key, root] : roots) order.push_back(&root);
  std::stable_sort(order.begin(), order.end(),
                   [](const Root *a, const Root *b) { return a->cost > b->cost; });
  const size_t bins = std::min<size_t>(count, order.size());
  std::vector<double> cost(bins, 0.0);
  std::vector<std::vector<uint32_t>> groups(bins);
  for (const Root *root : order) {
    const size_t least = std::min_element(cost.begin(), cost.end()) - cost.begin();
    cost[least] += root->cost;
    groups[least].insert(groups[least].end(), root->words.begin(), root->words.end());
  }
  for (std::vector<uint32_t> &g : groups) std::sort(g.begin(), g.end());
  return groups;
}

}  // namespace zento::net
