// Relative-entropy pruning of a back-off model (Stolcke) to a target size:
// every bigram and trigram is scored by the growth of the model's relative
// entropy that its removal alone causes, P(h) x [p(w|h) (log p'(w|h) -
// log p(w|h)) + (1 - sum of p(.|h) seen) (log bow'(h) - log bow(h))]; the
// n-grams are kept from the highest score down while the model stays within
// the target number of n-grams (unigrams always stay; a trigram keeps the
// bigram of its context), and the back-off weights of the pruned model are
// computed anew so that it stays normalised.
#pragma once

#include <array>
#include <cstddef>

#include "zento-lm/ArpaModel.h"

namespace zento {

class EntropyPruner {
 public:
  // Prunes model to at most target n-grams of all orders together (never
  // fewer than its unigrams). Returns the number of n-grams removed.
  static size_t Prune(ArpaModel &model, size_t target);

  // Prunes with a price per n-gram of each order (weights[n - 1], for
  // example its bytes in the compiled images): n-grams are kept by score
  // per price while the kept n-grams, unigrams included, cost at most
  // budget. Returns the number of n-grams removed.
  static size_t Prune(ArpaModel &model, double budget, const std::array<double, 3> &weights);

  // Sets every back-off weight from the probabilities: bow(h) = (1 - sum
  // of p(w|h) over the n-grams of h) / (1 - sum of the lower-order p(w|h')
  // over the same words), order by order.
  static void Renormalise(ArpaModel &model);
};

}  // namespace zento
