// The words of a language model and their numbers. Numbers 0, 1 and 2 are
// always the sentence start "<s>", the sentence end "</s>" and the unknown
// word "<unk>". A closed vocabulary maps every other word to "<unk>"; an
// open one adds words as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zento {

class Vocabulary {
 public:
  static constexpr uint32_t kStart = 0;
  static constexpr uint32_t kEnd = 1;
  static constexpr uint32_t kUnknown = 2;
  // Word numbers fit in 21 bits, three to an n-gram key.
  static constexpr uint32_t kLimit = (1u << 21) - 1;

  Vocabulary();

  // The number of word; in an open vocabulary a new word is added, in a
  // closed one it is kUnknown. Raises when the vocabulary is full.
  uint32_t Id(std::string_view word);
  // The number of word, or kUnknown when it is not in the vocabulary.
  uint32_t Find(std::string_view word) const;
  bool Contains(std::string_view word) const;
  const std::string &Name(uint32_t id) const { return names_[id]; }
  uint32_t Size() const { return static_cast<uint32_t>(names_.size()); }

  // Adds word regardless of closedness; returns its number.
  uint32_t Add(std::string_view word);
  void Close() { closed_ = true; }
  bool Closed() const { return closed_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t> ids_;
  bool closed_ = false;
};

}  // namespace zento
