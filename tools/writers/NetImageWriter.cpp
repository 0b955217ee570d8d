/*
 * Turns a NetworkDescription into image bytes and parses an image back into the same fields. The
 * writer first refuses texts that zero-terminated blocks cannot hold, then appends header,
 * strings, records and subtrees in one pass. A block's offset is known only when the pass reaches
 * it, so the header starts with zeros that are patched on the way. The reader has NetImage::Open
 * check the bytes before it walks the blocks, and relies on the writer's layout, so both must
 * change together.
 */
#include "writers/NetImageWriter.h"

#include "writers/ByteWriter.h"
#include "writers/DigestTrailer.h"

namespace zento {

namespace {

// A NUL inside a text would end it early for the reader, and the later texts of the block would go
// to the wrong words.
void CheckText(const std::string &text, const char *what, size_t word) {
  if (text.find('\0') != std::string::npos) {
    ZENTO_RAISE(Tools, "Network: " + std::string(what) + " of word " + std::to_string(word) +
                           " holds a NUL");
  }
}

}  // namespace

std::vector<uint8_t> WriteNetImage(const NetworkDescription &n) {
  // The test is >= so that at least one zero byte follows the characters in the fixed-size field.
  if (n.phoneSet.size() >= NetImage::kPhoneSetSize || n.phoneSet.find('\0') != std::string::npos) {
    ZENTO_RAISE(Tools, "Network: phone set longer than 255 characters or holding a NUL");
  }
  for (size_t w = 0; w < n.words.size(); ++w) {
    CheckText(n.words[w].name, "name", w);
    CheckText(n.words[w].secondText, "second text", w);
    for (const std::string &t : n.words[w].transcriptions) {
      CheckText(t, "transcription", w);
      // An empty text closes the word's list.
      if (t.empty())
        ZENTO_RAISE(Tools, "Network: empty transcription of word " + std::to_string(w));
    }
  }

  ByteWriter out;
  out.Raw(n.tiedListDigest.data(), 16);
  out.Raw(NetImage::kMagic, 16);
  out.Raw(n.unread32.data(), 32);
  out.Raw(n.phoneSet.data(), n.phoneSet.size());
  out.Zeros(NetImage::kPhoneSetSize - n.phoneSet.size());
  out.U32(n.multiplier);
  out.U32(static_cast<uint32_t>(n.words.size()));
  out.U32(n.firstMergedState);
  out.U32(n.lastMergedState);
  out.Raw(n.unread12.data(), 12);
  out.U32(static_cast<uint32_t>(n.mergePairs.size()));
  out.U32(static_cast<uint32_t>(n.loopModels.size()));
  // An offset that is not patched stays 0: the first subtree's when there are no subtrees, the
  // transcription image's when there is none.
  out.Zeros(NetImage::kHeaderSize - out.Size());  // the seven offsets, patched below

  out.Patch(NetImage::kWordNamesOffset, out.Offset("Network: word names"));
  for (const NetWord &w : n.words) out.Text(w.name);
  out.Pad4();
  out.Patch(NetImage::kSecondTextsOffset, out.Offset("Network: second texts"));
  for (const NetWord &w : n.words) out.Text(w.secondText);
  out.Pad4();
  out.Patch(NetImage::kTranscriptionsOffset, out.Offset("Network: transcriptions"));
  // A word with the transcriptions eo and eu takes 7 bytes, two texts of 3 and the closing zero; a
  // word without any takes just that zero.
  for (const NetWord &w : n.words) {
    for (const std::string &t : w.transcriptions) out.Text(t);
    out.U8(0);
  }
  out.Pad4();
  out.Patch(NetImage::kMergePairsOffset, out.Offset("Network: merge pairs"));
  out.Raw(n.mergePairs.data(), n.mergePairs.size() * sizeof(MergePair));
  out.Patch(NetImage::kLoopModelsOffset, out.Offset("Network: loop models"));
  out.Raw(n.loopModels.data(), n.loopModels.size() * sizeof(LoopModel));

  // Position of the field that receives the next subtree's offset: first the header's, then the
  // next field of the subtree just written. The last subtree keeps 0 there, which ends the chain.
  size_t link = NetImage::kFirstSubTreeOffset;
  for (const NetSubTree &t : n.subTrees) {
    uint32_t offset = out.Offset("Network: subtrees");
    out.Patch(link, offset);
    // Summed in 64 bits so that the test sees a size the 32-bit field would cut off.
    const uint64_t bytes = sizeof(SubTree) + uint64_t{sizeof(TreeNode)} * t.nodes.size();
    if (bytes > 0xFFFFFFFFu) ZENTO_RAISE(Tools, "Network: subtree beyond 4 GiB");
    out.U32(static_cast<uint32_t>(t.nodes.size()));
    out.U32(t.rootCount);
    out.U32(t.firstWord);
    out.U32(t.wordCount);
    out.U32(t.transcriptionCount);
    out.U32(t.phoneCount);
    out.U32(static_cast<uint32_t>(bytes));
    link = out.Size();
    out.U32(0);  // next, patched by the following subtree
    out.Raw(t.nodes.data(), t.nodes.size() * sizeof(TreeNode));
  }
  if (!n.transcriptionImage.empty()) {
    out.Patch(NetImage::kTranscriptionImageOffset, out.Offset("Network: transcription image"));
    out.Raw(n.transcriptionImage.data(), n.transcriptionImage.size());
    out.Pad4();
  }
  out.Offset("Network: image");
  // The trailer has to be appended last, since NetImageDigest takes it from the end of the image.
  AppendDigestTrailer(out.Bytes());
  return std::move(out.Bytes());
}

NetworkDescription ReadNetImage(const uint8_t *data, size_t size) {
  const NetImage image = NetImage::Open(data, size, ModuleCode::Tools);
  NetworkDescription n;
  memcpy(n.tiedListDigest.data(), data, 16);
  memcpy(n.unread32.data(), data + 32, 32);
  n.phoneSet = image.PhoneSet();
  n.multiplier = image.Multiplier();
  n.firstMergedState = image.FirstMergedState();
  n.lastMergedState = image.LastMergedState();
  // Before these bytes lie 16 + 16 + 32 bytes, the 256 of the phone set and four 32-bit values,
  // which makes 336.
  memcpy(n.unread12.data(), data + 336, 12);
  n.mergePairs.assign(image.MergePairs(), image.MergePairs() + image.MergePairCount());
  n.loopModels.assign(image.LoopModels(), image.LoopModels() + image.LoopModelCount());

  const char *name = image.WordNames();
  const char *second = image.SecondTexts();
  const char *transcription = image.Transcriptions();
  n.words.resize(image.WordCount());
  for (NetWord &w : n.words) {
    w.name = name;
    name += w.name.size() + 1;
    w.secondText = second;
    second += w.secondText.size() + 1;
    // An empty text ends the word's list; the increment after the loop steps over it to the next
    // word.
    while (*transcription != 0) {
      w.transcriptions.emplace_back(transcription);
      transcription += w.transcriptions.back().size() + 1;
    }
    ++transcription;
  }
  for (const SubTree *t = image.FirstSubTree(); t != nullptr; t = image.NextSubTree(t)) {
    NetSubTree s;
    s.rootCount = t->rootCount;
    s.firstWord = t->firstWord;
    s.wordCount = t->wordCount;
    s.transcriptionCount = t->transcriptionCount;
    s.phoneCount = t->phoneCount;
    s.nodes.assign(t->Nodes(), t->Nodes() + t->nodeCount);
    n.subTrees.push_back(std::move(s));
  }
  if (image.TranscriptionImage() != nullptr) {
    n.transcriptionImage.assign(image.TranscriptionImage(),
                                image.TranscriptionImage() + image.TranscriptionImageSize());
  }
  return n;
}

// An image shorter than the trailer yields a zero digest instead of an error.
Digest NetImageDigest(const std::vector<uint8_t> &image) {
  Digest d{};
  if (image.size() >= NetImage::kTrailerSize) {
    memcpy(d.data(), image.data() + image.size() - NetImage::kTrailerSize, NetImage::kTrailerSize);
  }
  return d;
}

}  // namespace zento
