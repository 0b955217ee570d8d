// Network images from a plain description, and back.
//
// The description mirrors the image: the header values, the words with
// their two texts and transcriptions, the merge pairs, the loop models, the
// subtrees with their nodes as stored, and the bytes of an embedded
// phonetic transcription image. The writer lays the image out as
//   header | word names | second texts | transcriptions | merge pairs |
//   loop models | subtrees in order | transcription image | digest trailer
// with each string block and the transcription image padded with zeros to a
// multiple of 4 bytes, and computes every offset, the subtree sizes and
// chain, and the trailer. It writes what it is given without judging it, so
// that tests can also build images that the engine refuses; the reader
// checks the image (NetImage::Open) before it parses it.
//
// NetworkBuilder.h builds descriptions from word lists. Failures raise an
// Exception with ModuleCode Tools.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Image/Md5.h"
#include "Image/NetImage.h"

namespace zento {

inline bool operator==(const HmmBlock &a, const HmmBlock &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}
inline bool operator==(const LoopModel &a, const LoopModel &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}
inline bool operator==(const TreeNode &a, const TreeNode &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}
inline bool operator==(const MergePair &a, const MergePair &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

struct NetWord {
  std::string name;
  std::string secondText;
  std::vector<std::string> transcriptions;  // none of them empty

  bool operator==(const NetWord &) const = default;
};

struct NetSubTree {
  uint32_t rootCount = 0;  // the last rootCount nodes are the roots
  uint32_t firstWord = 0;
  uint32_t wordCount = 0;
  uint32_t transcriptionCount = 0;
  uint32_t phoneCount = 0;
  std::vector<TreeNode> nodes;

  bool operator==(const NetSubTree &) const = default;
};

struct NetworkDescription {
  Digest tiedListDigest{};  // offset 0
  std::array<uint8_t, 32> unread32{};
  std::string phoneSet;  // at most 255 characters
  uint32_t multiplier = 1000;
  uint32_t firstMergedState = 0;
  uint32_t lastMergedState = 0;  // first - 1 when there are none
  std::array<uint8_t, 12> unread12{};
  std::vector<MergePair> mergePairs;
  std::vector<LoopModel> loopModels;
  std::vector<NetWord> words;  // word 0, the sentence boundary, first
  std::vector<NetSubTree> subTrees;
  std::vector<uint8_t> transcriptionImage;  // empty: none

  bool operator==(const NetworkDescription &) const = default;
};

std::vector<uint8_t> WriteNetImage(const NetworkDescription &network);

// Checks the image as the engine does and parses it back.
NetworkDescription ReadNetImage(const uint8_t *data, size_t size);
inline NetworkDescription ReadNetImage(const std::vector<uint8_t> &image) {
  return ReadNetImage(image.data(), image.size());
}

// The network's identity: its digest trailer, which a bigram image repeats.
Digest NetImageDigest(const std::vector<uint8_t> &image);

}  // namespace zento
