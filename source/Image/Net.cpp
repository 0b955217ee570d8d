/*
 * Turns a network image into the arrays that the search reads and run-time words extend.
 * CheckImages needs no object and works on the two raw images; Create then takes over the block,
 * opens it and builds everything else from that view. Word texts are not copied but point into
 * block_, so the block has to outlive the word list. imageWords_ marks where those entries end and
 * the ones owning their texts begin, which both clean-up paths rely on.
 */
#include "Image/Net.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Image/BigramImage.h"

namespace zento {

namespace {

// Only for run-time entries: the texts of an image word lie inside block_ and must not be passed
// to free.
void FreeTexts(WordEntry &entry) {
  std::free(entry.first);
  std::free(entry.second);
  for (char *t : entry.transcriptions) std::free(t);
  entry.transcriptions.Free();
}

}  // namespace

Net::~Net() {
  // Has to come first: once the run-time words are gone, the remaining entries own just their
  // transcription arrays, so the loop below frees no texts.
  RemoveRunTimeWords();
  for (WordEntry &entry : words_) entry.transcriptions.Free();
  words_.Free();
  subTrees_.Free();
  mergePairs_.Free();
  componentCounts_.Free();
  delete[] loopPhones_;
  delete[] loopCosts_;
  delete[] loopHistories_;
  std::free(block_);
}

void Net::CheckImages(const uint8_t *network, size_t networkSize, const uint8_t *bigram,
                      size_t bigramSize) {
  // An absent image (size 0) has a message of its own, not that of an
  // image with an empty magic field.
  if (network == nullptr || networkSize == 0) ZENTO_RAISE(Decoder, "Network image missing");
  if (bigram == nullptr || bigramSize == 0) {
    ZENTO_RAISE(Decoder, "Bigram language model image missing");
  }
  NetImage::CheckVersion(network, networkSize, ModuleCode::Decoder);
  BigramImage::CheckVersion(bigram, bigramSize, ModuleCode::Decoder);
  // Both magics are in place, so each image holds more than 16 bytes.
  if (memcmp(bigram, network + networkSize - NetImage::kTrailerSize, NetImage::kTrailerSize) != 0) {
    ZENTO_RAISE(Decoder, "Network image and bigram language model image do not match");
  }
}

void Net::Create(uint8_t *image, size_t size, uint32_t finalHypotheses, uint32_t treeCopies) {
  // Stored before the layout check, so that the destructor frees the block even if Open raises.
  block_ = image;
  image_ = NetImage::Open(image, size, ModuleCode::Decoder);
  imageWords_ = image_.WordCount();
  const uint32_t loops = image_.LoopModelCount();

  // Word list: the three string blocks in parallel; a word's transcriptions
  // run to the first empty text.
  words_.Reserve(static_cast<int32_t>(imageWords_), kWordStep);
  char *name = const_cast<char *>(image_.WordNames());
  char *second = const_cast<char *>(image_.SecondTexts());
  char *transcription = const_cast<char *>(image_.Transcriptions());
  for (uint32_t w = 0; w < imageWords_; ++w) {
    int32_t count = 0;
    // Counts ahead without moving transcription, to size the list. For "ab", "cd", "" the count is
    // 2; the second loop then stops on the empty text and the increment after it steps to the next
    // word.
    for (char *t = transcription; *t != '\0'; t += strlen(t) + 1) ++count;
    WordEntry entry{name, second, {}};
    words_.Append(entry);
    DynArray<char *> &list = words_[words_.count - 1].transcriptions;
    list.Reserve(count, 1);
    for (; *transcription != '\0'; transcription += strlen(transcription) + 1) {
      list.Append(transcription);
    }
    ++transcription;
    name += strlen(name) + 1;
    second += strlen(second) + 1;
  }

  subTrees_.Reserve(static_cast<int32_t>(image_.SubTreeCount() + 1), 1);
  for (const SubTree *t = image_.FirstSubTree(); t != nullptr; t = image_.NextSubTree(t)) {
    subTrees_.Append(t);
  }

  // Merge pairs and the component count of every merged state (the image
  // check has bounded them by 0xFFFF).
  const uint32_t pairs = image_.MergePairCount();
  mergePairs_.Reserve(static_cast<int32_t>(pairs), kMergeStep);
  for (uint32_t i = 0; i < pairs; ++i) mergePairs_.Append(image_.MergePairs()[i]);
  lastMerged_ = image_.LastMergedState();
  const int32_t states = static_cast<int32_t>(uint64_t{lastMerged_} + 1);
  componentCounts_.Reserve(states, kMergeStep);
  for (int32_t s = 0; s < states; ++s) componentCounts_.Append(0);
  // Needs every merged state to be at most lastMerged_. Pairs merging into 70, 70 and 71 with a
  // last state of 71 give 72 entries, with 2 at index 70 and 1 at 71.
  for (const MergePair &pair : mergePairs_) ++componentCounts_[pair.merged];

  // Loop set.
  loopPhones_ = new (std::nothrow) char[loops];
  if (loopPhones_ == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  for (uint32_t m = 1; m < loops; ++m)
    loopPhones_[m - 1] = static_cast<char>(LoopModels()[m].phone);
  // Model 0 is left out, so the L - 1 characters and this terminator fill the L bytes exactly.
  loopPhones_[loops - 1] = '\0';

  phoneMode_ = strlen(image_.PhoneSet()) == loops;
  treeCopies_ = phoneMode_ ? 1 : treeCopies;
  // With 5 final hypotheses and 3 tree copies there are 5 slots per model and state.
  loopSlots_ = finalHypotheses > treeCopies_ ? finalHypotheses : treeCopies_;
  if (loopSlots_ == 0) loopSlots_ = 1;
  const size_t slots = size_t{loops} * 3 * loopSlots_;
  loopCosts_ = new (std::nothrow) uint32_t[slots];
  loopHistories_ = new (std::nothrow) uint32_t[slots]();
  if (loopCosts_ == nullptr || loopHistories_ == nullptr) ZENTO_RAISE_NO_MEMORY(Decoder);
  // The histories were zeroed by the () in their allocation; the costs need this loop because
  // their start value is not zero.
  for (size_t i = 0; i < slots; ++i) loopCosts_[i] = kNoCost;
}

// Works from the end, so image words keep their numbers. Merge pairs, component counts and
// subtrees are left as they are.
void Net::RemoveRunTimeWords() {
  while (words_.count > static_cast<int32_t>(imageWords_)) {
    FreeTexts(words_[words_.count - 1]);
    words_.count--;
  }
}

void Net::GetPhones(const char **phones, const char **loopPhones) const {
  if (phones != nullptr) *phones = PhoneSet();
  if (loopPhones != nullptr) *loopPhones = loopPhones_;
}

char **Net::GetWordTranscriptions(int32_t word, int32_t *count) const {
  if (word < 0 || word >= words_.count) ZENTO_RAISE_VALUE(Decoder, "Invalid word number (", word);
  const DynArray<char *> &list = words_[word].transcriptions;
  if (count != nullptr) *count = list.count;
  return list.data;
}

}  // namespace zento
