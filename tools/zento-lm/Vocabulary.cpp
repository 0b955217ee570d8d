/*
 * Keeps a two-way mapping between words and consecutive numbers, where a number is the word's
 * index in names_.
 */
#include "zento-lm/Vocabulary.h"

#include "engine/Exception.h"

namespace zento {

Vocabulary::Vocabulary() {
  // This order gives the three entries the numbers of kStart, kEnd and kUnknown.
  Add("<s>");
  Add("</s>");
  Add("<unk>");
}

uint32_t Vocabulary::Add(std::string_view word) {
  auto it = ids_.find(std::string(word));
  if (it != ids_.end()) return it->second;
  // Known words have returned above, so a full vocabulary refuses new words only.
  if (names_.size() >= kLimit) {
    ZENTO_RAISE_VALUE(Tools, "Vocabulary larger than the model allows (", kLimit);
  }
  const uint32_t id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(word);
  ids_.emplace(names_.back(), id);
  return id;
}

uint32_t Vocabulary::Id(std::string_view word) {
  if (closed_) return Find(word);
  return Add(word);
}

uint32_t Vocabulary::Find(std::string_view word) const {
  auto it = ids_.find(std::string(word));
  return it == ids_.end() ? kUnknown : it->second;
}

bool Vocabulary::Contains(std::string_view word) const {
  return ids_.find(std::string(word)) != ids_.end();
}

}  // namespace zento
