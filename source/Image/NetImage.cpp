/*
 * Checks a network image from end to end and returns a NetImage view that points into the caller's
 * bytes, so the block must outlive the view. Open works in dependency order: the version and
 * header counts first, then the merged-state range, the texts, the merge pairs, the loop models,
 * the subtree chain and the embedded transcription image. Later steps use earlier results as
 * limits, so moving a step can leave an index or offset unbounded. Along the way it gathers what
 * the header does not hold: the subtree count, the tied state limit and the transcription image's
 * size.
 */
#include "Image/NetImage.h"

#include <cstring>
#include <memory>
#include <new>

#include "Image/TranscriptionImage.h"

namespace zento {

namespace {

constexpr const char *kImage = "network image";

// Walks count NUL-terminated texts from offset; returns the offset after
// the last one.
uint64_t SkipTexts(const ImageCheck &check, uint64_t offset, uint64_t count, uint64_t end,
                   const char *field) {
  // Text gives the length without the NUL, so the + 1 moves to the next text: "ab" and "c" from
  // offset 100 lead to 103 and then 105.
  for (uint64_t i = 0; i < count; ++i) offset += check.Text(offset, end, field) + 1;
  return offset;
}

}  // namespace

void NetImage::CheckVersion(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck::CheckMagic(data, size, kMagic, "Network image version mismatch (", code);
}

const uint8_t *NetImage::TranscriptionImage() const {
  uint32_t offset = Field(kTranscriptionImageOffset);
  return offset == 0 ? nullptr : data_ + offset;
}

NetImage NetImage::Open(const uint8_t *data, size_t size, ModuleCode code) {
  ImageCheck check(kImage, data, size, code);
  // The tables are used in place through typed pointers, so the base address must be aligned as
  // well as the offsets inside the image.
  check.BlockAligned();
  // Must come before the header fields are loaded and before the subtraction below, which is
  // unsigned and would wrap for a short image. The smallest accepted size is 384 + 16 = 400 bytes.
  if (size < kHeaderSize + kTrailerSize) check.Fail("size", "too small", size);
  CheckVersion(data, size, code);
  const uint64_t begin = kHeaderSize;
  const uint64_t end = size - kTrailerSize;

  // The search stops at the field's 256 bytes, so PhoneSet() can be used as a C string without
  // running into the multiplier.
  if (memchr(data + kPhoneSetOffset, 0, kPhoneSetSize) == nullptr) {
    check.Fail("phone set", "not terminated", kPhoneSetOffset);
  }
  const uint32_t multiplier = ImageCheck::LoadU32(data + kMultiplierOffset);
  if (multiplier == 0) check.Fail("probability-to-cost multiplier", "zero", 0);
  const uint32_t words = ImageCheck::LoadU32(data + kWordCountOffset);
  if (words == 0) check.Fail("word count", "zero", 0);

  // States below the first merged state are tied states; merged states run
  // to the last merged state. An empty range has last = first - 1.
  const uint32_t firstMerged = ImageCheck::LoadU32(data + kFirstMergedOffset);
  const uint32_t lastMerged = ImageCheck::LoadU32(data + kLastMergedOffset);
  // Added in 64 bits: a last state of 0xFFFFFFFF gives 2^32 and fails the limit, where a 32-bit
  // sum would wrap to 0 and pass it.
  const uint64_t stateLimit = uint64_t{lastMerged} + 1;
  if (stateLimit > kStateLimit) check.Fail("last merged state", "out of range", lastMerged);
  // Equality is the empty range. The check also keeps stateLimit - firstMerged from wrapping
  // further down; states 3000 to 3499 give a limit of 3500 and a count of 500.
  if (firstMerged > stateLimit) check.Fail("first merged state", "out of range", firstMerged);

  // Vocabulary blocks.
  auto block = [&](size_t field, const char *name) -> uint64_t {
    // Only the start of a block is checked here; where it ends is found by walking its texts.
    // Texts are bytes, so no alignment is asked for.
    uint32_t offset = ImageCheck::LoadU32(data + field);
    if (offset < begin || offset >= end) check.Fail(name, "outside the image", offset);
    return offset;
  };
  // The returned offset is dropped, as the walk serves only to prove that all the texts end before
  // the trailer.
  SkipTexts(check, block(kWordNamesOffset, "word names"), words, end, "word names");
  SkipTexts(check, block(kSecondTextsOffset, "second texts"), words, end, "second texts");
  uint64_t t = block(kTranscriptionsOffset, "transcriptions");
  for (uint32_t w = 0; w < words; ++w) {
    // The inner loop stops on the empty text that closes a word's list, and the step of 1 after it
    // passes that lone NUL. A word with "ab" and "c" takes 3 + 2 + 1 = 6 bytes.
    size_t n;
    while ((n = check.Text(t, end, "transcriptions")) != 0) t += n + 1;
    t += 1;
  }

  // Merge pairs: every merged state needs a component, and its count of
  // components must fit the engine's 16-bit counts.
  uint32_t tiedLimit = 0;
  const uint32_t pairs = ImageCheck::LoadU32(data + kMergePairCountOffset);
  const uint32_t pairOffset = ImageCheck::LoadU32(data + kMergePairsOffset);
  // The product is 64-bit so that a huge pair count cannot wrap: 0x40000000 pairs times 4 would be
  // 0 in 32 bits.
  check.Table(pairOffset, uint64_t{4} * pairs, begin, end, "merge pairs");
  const uint32_t mergedCount = static_cast<uint32_t>(stateLimit - firstMerged);
  // One counter per merged state, all starting at zero; the extra element keeps the array
  // non-empty when there are no merged states.
  std::unique_ptr<uint32_t[]> components(new (std::nothrow) uint32_t[mergedCount + 1]());
  if (!components) RaiseNoMemory(__FILE_NAME__, __LINE__, code);
  const MergePair *pair = reinterpret_cast<const MergePair *>(data + pairOffset);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (pair[i].component >= firstMerged) {
      check.FailFormat("not a tied state", pair[i].component, "component of merge pair %u", i);
    }
    // This bounds the index into components below. With an empty merged range no value passes, so
    // a single pair is then enough to refuse the image.
    if (pair[i].merged < firstMerged || pair[i].merged > lastMerged) {
      check.FailFormat("out of range", pair[i].merged, "merged state of merge pair %u", i);
    }
    if (pair[i].component >= tiedLimit) tiedLimit = pair[i].component + 1u;
    if (++components[pair[i].merged - firstMerged] > 0xFFFF) {
      check.FailFormat("too many", pairs, "components of merged state %u", pair[i].merged);
    }
  }
  for (uint32_t m = 0; m < mergedCount; ++m) {
    if (components[m] == 0) {
      check.FailFormat("without components", firstMerged + m, "merged state %u", firstMerged + m);
    }
  }

  // Index of the first state of hmm that is neither a tied nor a merged
  // state, or -1.
  auto badState = [&](const HmmBlock &hmm) {
    // Besides searching, this raises tiedLimit for the tied states it meets, so it has to run on
    // every HMM before the limit is stored. With a first merged state of 3000, the states 10, 2999
    // and 3100 raise it to 3000.
    for (int s = 0; s < 3; ++s) {
      if (hmm.state[s] >= stateLimit) return s;
      if (hmm.state[s] < firstMerged && hmm.state[s] >= tiedLimit) tiedLimit = hmm.state[s] + 1u;
    }
    return -1;
  };

  // Loop models; model 0 carries the word prefix character, so there is
  // at least one.
  const uint32_t loops = ImageCheck::LoadU32(data + kLoopModelCountOffset);
  if (loops == 0) check.Fail("loop model count", "zero", 0);
  const uint32_t loopOffset = ImageCheck::LoadU32(data + kLoopModelsOffset);
  check.Table(loopOffset, uint64_t{sizeof(LoopModel)} * loops, begin, end, "loop models");
  const LoopModel *loop = reinterpret_cast<const LoopModel *>(data + loopOffset);
  for (uint32_t i = 0; i < loops; ++i) {
    int s = badState(loop[i].hmm);
    if (s >= 0)
      check.FailFormat("out of range", loop[i].hmm.state[s], "state %d of loop model %u", s, i);
  }

  // Subtrees.
  NetImage image;
  image.data_ = data;
  image.size_ = size;
  // Starting at the end of the header makes the order check refuse a first subtree that would lie
  // inside the header.
  uint64_t previousEnd = begin;
  uint64_t previousWordEnd = 0;
  for (uint32_t offset = ImageCheck::LoadU32(data + kFirstSubTreeOffset); offset != 0;) {
    const uint32_t index = image.subTreeCount_;
    // Subtrees follow each other upwards without overlapping, so the chain
    // cannot loop.
    if (offset < previousEnd)
      check.FailFormat("out of order", offset, "offset of subtree %u", index);
    // offset > end is tested before the subtraction, which is unsigned and would otherwise wrap to
    // a large remainder.
    if (offset < begin || offset > end || end - offset < sizeof(SubTree)) {
      check.FailFormat("outside the image", offset, "header of subtree %u", index);
    }
    if (offset % 4 != 0) check.FailFormat("not aligned to 4 bytes", offset, "subtree %u", index);
    const SubTree *tree = reinterpret_cast<const SubTree *>(data + offset);
    const uint32_t n = tree->nodeCount;
    if (n == 0) check.FailFormat("zero", 0, "node count of subtree %u", index);
    if (tree->rootCount == 0 || tree->rootCount > n) {
      check.FailFormat("out of range", tree->rootCount, "root count of subtree %u", index);
    }
    // Computed in 64 bits so that a large node count cannot wrap into a matching byte size. Ten
    // nodes give 32 + 360 = 392.
    const uint64_t bytes = sizeof(SubTree) + uint64_t{sizeof(TreeNode)} * n;
    if (tree->byteSize != bytes) {
      check.FailFormat("inconsistent", tree->byteSize, "byte size of subtree %u", index);
    }
    if (bytes > end - offset)
      check.FailFormat("outside the image", offset, "nodes of subtree %u", index);
    const uint64_t firstWord = tree->firstWord;
    const uint64_t wordEnd = firstWord + tree->wordCount;
    if (firstWord < previousWordEnd || wordEnd > words) {
      check.FailFormat("out of range", tree->firstWord, "word range of subtree %u", index);
    }
    const TreeNode *node = tree->Nodes();
    // The look-ahead moves costs from a node into its successors, so every
    // node has at most one predecessor, and no root is a successor.
    const uint32_t roots = n - tree->rootCount;
    std::unique_ptr<uint8_t[]> hasPredecessor(new (std::nothrow) uint8_t[n]());
    if (!hasPredecessor) RaiseNoMemory(__FILE_NAME__, __LINE__, code);
    for (uint32_t i = 0; i < n; ++i) {
      int s = badState(node[i].hmm);
      if (s >= 0) {
        check.FailFormat("out of range", node[i].hmm.state[s],
                         "state %d of tree node %u of subtree %u", s, i, index);
      }
      // Node 0 can only be a word end, since successors would have to lie before it. A subtree
      // with an empty word range is therefore refused here.
      if (node[i].successorCount == 0) {
        if (node[i].link < firstWord || node[i].link >= wordEnd) {
          check.FailFormat("out of range", node[i].link, "word of tree node %u of subtree %u", i,
                           index);
        }
      } else {
        // Successors come before their node: the search relies on it.
        const uint64_t last = uint64_t{node[i].link} + node[i].successorCount;
        // last is one past the final successor. Node 5 with link 2 and 3 successors gives 5 and
        // passes; link 3 would give 6 and include the node itself.
        if (last > i || last > roots) {
          check.FailFormat("out of order", node[i].link, "successors of tree node %u of subtree %u",
                           i, index);
        }
        // A second mark raises, so the marking of a whole subtree takes at most n steps whatever
        // the successor counts say.
        for (uint32_t k = node[i].link; k < last; ++k) {
          if (hasPredecessor[k]) {
            check.FailFormat("shared with another node", k,
                             "successors of tree node %u of subtree %u", i, index);
          }
          hasPredecessor[k] = 1;
        }
      }
    }
    previousEnd = offset + bytes;
    previousWordEnd = wordEnd;
    ++image.subTreeCount_;
    offset = tree->next;
  }

  // The embedded transcription image is checked whole when it has the
  // transcriber's version; an image of another version is refused by the
  // transcriber's Create without being read.
  const uint32_t phonTran = ImageCheck::LoadU32(data + kTranscriptionImageOffset);
  if (phonTran != 0) {
    check.Table(phonTran, TranscriptionImage::kTablesOffset, begin, end,
                "phonetic transcription image");
    // A provisional size, everything up to the trailer; it stays for an image of another version
    // and is replaced by the image's own size once Open has accepted it.
    image.transcriptionSize_ = end - phonTran;
    if (TranscriptionImage::HasVersion(data + phonTran, image.transcriptionSize_)) {
      image.transcriptionSize_ =
          TranscriptionImage::Open(data + phonTran, image.transcriptionSize_, code).Size();
    }
  }
  image.tiedStateLimit_ = tiedLimit;
  return image;
}

}  // namespace zento
