/*
 * Reports on the images of a SetDescription at three depths: raw byte facts, model facts and full
 * dumps. The raw facts need no reader, so they are available even for an image that the readers
 * refuse. For the other two, WithImage picks the image, opens it with the reader for its kind and
 * passes the view to a shower, whose overloads write to the Report. An Exception raised on the way
 * comes back through Problem as text, and an empty text means success. A bigram image is opened
 * together with the network image of the same unit.
 */
#include "ImageSummary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "Image/BigramImage.h"
#include "Image/LabelerImage.h"
#include "Image/NetImage.h"
#include "Image/PlpImage.h"
#include "Image/SilenceDetectorImage.h"
#include "Image/TranscriptionImage.h"
#include "Image/TrigramImage.h"
#include "engine/Exception.h"
#include "writers/DigestTrailer.h"

namespace zento {

namespace {

constexpr size_t kTiedRecordSize = 36;
constexpr size_t kLabelerHeaderSize = 120;
// Byte offsets, within the labeler header, of the record count and of the table's own offset.
// TiedTableDigest reads them directly, without a LabelerImage.
constexpr size_t kTiedCountAt = 0x34;
constexpr size_t kTiedTableAt = 0x6C;

// Copies the bytes, so the offset need not be aligned, and takes them in the host's byte order.
// There is no bounds check: the caller must make sure that at + 4 bytes exist.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// The 16-byte text field at offset 16 of decoder images, printable part.
std::string MagicText(const std::vector<uint8_t> &image) {
  std::string text;
  // Ends at the first zero byte, at the end of the field or at the end of a short image, whichever
  // comes first. Bytes outside printable ASCII become '?', which keeps control characters out of
  // the report.
  for (size_t i = 16; i < 32 && i < image.size() && image[i] != 0; ++i)
    text += (image[i] >= 0x20 && image[i] < 0x7F) ? static_cast<char>(image[i]) : '?';
  return text;
}

}  // namespace

const char *ImageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Plp:
      return "PLP image";
    case ImageKind::SilenceDetector:
      return "silence detector image";
    case ImageKind::Labeler:
      return "labeler image";
    case ImageKind::Network:
      return "network image";
    case ImageKind::Bigram:
      return "bigram image";
    case ImageKind::Trigram:
      return "trigram image";
  }
  // Reached only by a value outside the enumerators.
  return "image";
}

bool HasDigestTrailer(ImageKind kind) {
  return kind == ImageKind::Network || kind == ImageKind::Bigram || kind == ImageKind::Trigram;
}

std::string HexText(const uint8_t *data, size_t size) {
  std::string text;
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(hex, sizeof hex, "%02x", data[i]);
    text += hex;
  }
  return text;
}

// The reference points into set and is valid only as long as set is unchanged. A unit out of range
// makes at() throw std::out_of_range; a negative one turns into a huge index and ends the same
// way.
const std::vector<uint8_t> &ImageOf(const SetDescription &set, ImageKind kind, int unit) {
  const size_t n = static_cast<size_t>(unit);
  switch (kind) {
    case ImageKind::Plp:
      return set.parameterizerUnits.at(n).plpImage;
    case ImageKind::SilenceDetector:
      return set.parameterizerUnits.at(n).sdImage;
    case ImageKind::Labeler:
      return set.labelerUnits.at(n).image;
    case ImageKind::Network:
      return set.decoderUnits.at(n).network;
    case ImageKind::Bigram:
      return set.decoderUnits.at(n).bigram;
    case ImageKind::Trigram:
      // Leaves the switch for the shared return below, so that every path returns an image.
      break;
  }
  return set.decoderUnits.at(n).trigram;
}

void AddImageFacts(Report &report, ImageKind kind, const std::vector<uint8_t> &image) {
  report.Number("bytes", image.size());
  // An absent image reports just its size of 0.
  if (image.empty()) return;
  // Taken over the whole image, including the digest trailer of the decoder kinds, so it equals
  // the MD5 of the extracted file.
  Digest digest = Md5(image.data(), image.size());
  report.Text("md5", HexText(digest.data(), digest.size()));
  if (HasDigestTrailer(kind)) {
    report.Flag("trailer matches", HasValidDigestTrailer(image));
    // The text field ends at byte 32 and the leading digest at byte 16, so a shorter image leaves
    // out the entry that it cannot fill.
    if (image.size() >= 32) report.Text("magic", MagicText(image));
    if (image.size() >= 16) report.Text("starts with digest", HexText(image.data(), 16));
  }
}

// Hashes the tied triphone table alone, after checking only what is needed to find it. On failure
// it returns false with the reason in problem and leaves digest as it was.
bool TiedTableDigest(const std::vector<uint8_t> &image, Digest &digest, std::string &problem) {
  // The header check also covers both U32 reads below: the later one ends at byte 112, within the
  // 120.
  if (image.size() < kLabelerHeaderSize) {
    problem = "labeler image shorter than its 120-byte header";
    return false;
  }
  // Held in 64 bits so that a 32-bit count times 36 cannot overflow.
  const uint64_t count = U32(image, kTiedCountAt);
  const uint64_t at = U32(image, kTiedTableAt);
  if (count == 0) {
    problem = "labeler image has no tied triphone table";
    return false;
  }
  // The offset is tested first, because size - at would wrap around if at were larger. With a
  // 1000-byte image and a table at 900, 100 bytes remain: 2 records (72 bytes) fit, 3 records (108
  // bytes) are refused.
  if (at > image.size() || count * kTiedRecordSize > image.size() - at) {
    problem = "tied triphone table (" + std::to_string(count) + " records at offset " +
              std::to_string(at) + ") outside the labeler image";
    return false;
  }
  digest = Md5(image.data() + at, count * kTiedRecordSize);
  return true;
}

namespace {

constexpr ModuleCode kCode = ModuleCode::Tools;

std::string Float(float v) {
  char text[32];
  // Nine significant digits are enough to read back exactly the same float.
  snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

std::string Floats(const float *v, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += (i ? " " : "") + Float(v[i]);
  return text;
}

// Runs read; "" or the message of the Exception it raised.
std::string Problem(const std::function<void()> &read) {
  // Catches only Exception pointers and frees them; anything else, such as std::bad_alloc, passes
  // through to the caller.
  try {
    read();
  } catch (Exception *e) {
    std::unique_ptr<Exception> held(e);
    return e != nullptr ? e->message : "not enough memory";
  }
  return "";
}

NetImage OpenNet(const std::vector<uint8_t> &image) {
  return NetImage::Open(image.data(), image.size(), kCode);
}

// A list of up to limit entries; the text output tells how many are left.
struct Limited {
  Report &list;
  // The highest number of entries to show, 0 for no limit.
  size_t limit;
  size_t total;
  Limited(Report &parent, const std::string &key, size_t limit, size_t total)
      : list(parent.List(key)), limit(limit), total(total) {}
  // Tells whether entry i is within the limit; loops use it as their stop condition.
  bool Show(size_t i) const { return limit == 0 || i < limit; }
  // Adds the closing line when the object goes out of scope, hence after the entries, so the scope
  // must end only once the list is filled. With limit 20, a total of 50 gives "30 more" and a
  // total of 20 gives nothing. With limit 0, Show(total) is true and no line appears.
  ~Limited() {
    if (!Show(total) && total > limit)
      list.ItemText("... " + std::to_string(total - limit) + " more (dump --all shows them)");
  }
};

void PlpFacts(Report &r, const PlpImage &p) {
  r.Number("parameterization type", p.ParamType());
  r.Number("sampling frequency", static_cast<uint64_t>(p.Frequency()));
  r.Number("frame shift", static_cast<uint64_t>(p.FrameShift()));
  r.Number("frame length", static_cast<uint64_t>(p.FrameLength()));
  r.Number("FFT length", static_cast<uint64_t>(p.FftLength()));
  r.Number("order", static_cast<uint64_t>(p.Order()));
  r.Number("bands", static_cast<uint64_t>(p.BandCount()));
}

void SdFacts(Report &r, const SilenceDetectorImage &sd) {
  r.Number("model type", std::to_string(sd.ModelType()));
  r.Number("dimension", std::to_string(sd.Dimension()));
  r.Number("components per model", std::to_string(sd.Components()));
  r.Number("models", std::to_string(sd.ModelCount()));
  r.Number("scored models", std::to_string(sd.ScoredModelCount()));
  r.Flag("mismatch image", sd.IsMismatch());
}

void LabelerFacts(Report &r, const LabelerImage &l) {
  const LabelerImageHeader &h = l.Header();
  // The length is capped at 8 because an identifier that fills the field has no terminating zero.
  r.Text("identifier", std::string(h.identifier, strnlen(h.identifier, 8)));
  r.Number("input dimension", l.InputDimension());
  r.Number("dimension", l.Dimension());
  r.Number("leaves", l.Leaves());
  r.Number("slots per leaf", l.Slots());
  r.Number("mixture records", l.MixtureRecords());
  r.Number("Gaussians", l.Gaussians());
  r.Number("transform type", l.TransformType());
  r.Number("transforms", l.Transforms());
  r.Flag("fast data", l.HasFastData());
  // The neighbour count is reported only when the image has fast data.
  if (l.HasFastData()) r.Number("neighbours per Gaussian", l.NeighbourCount());
  r.Number("tied triphones", l.TiedCount());
  r.Number("regression tree records", l.TreeCount());
  r.Number("regression classes", l.TerminalCount());
  r.Number("adaptation iterations", l.Iterations());
}

size_t SubTreeCount(const NetImage &net) { return net.SubTreeCount(); }

void NetFacts(Report &r, const NetImage &net) {
  r.Number("words", net.WordCount());
  r.Text("phone set", net.PhoneSet());
  r.Number("probability-to-cost multiplier", net.Multiplier());
  r.Number("subtrees", SubTreeCount(net));
  // There is no total to ask for here, so the node counts are summed by walking the subtrees until
  // NextSubTree returns null.
  uint64_t nodes = 0;
  for (const SubTree *t = net.FirstSubTree(); t != nullptr; t = net.NextSubTree(t))
    nodes += t->nodeCount;
  r.Number("tree nodes", nodes);
  r.Number("loop models", net.LoopModelCount());
  r.Number("merge pairs", net.MergePairCount());
  r.Text("merged states",
         std::to_string(net.FirstMergedState()) + " to " + std::to_string(net.LastMergedState()));
  r.Number("tied states used", net.TiedStateLimit());
  r.Number("transcription image bytes", net.TranscriptionImageSize());
  r.Text("built for tied table", HexText(net.TiedListDigest(), 16));
}

// Needs the network as well, because the number of word entries is the network's word count.
void BigramFacts(Report &r, const BigramImage &b, const NetImage &net) {
  r.Number("word entries", net.WordCount());
  r.Number("bigram entries", b.BigramCount());
  // The index tables are counted by following them to the null that ends the chain.
  uint64_t tables = 0;
  for (const BigramIndexTable *t = b.FirstIndexTable(); t != nullptr; t = b.NextIndexTable(t))
    ++tables;
  r.Number("index tables", tables);
  r.Text("network digest", HexText(b.NetworkDigest(), 16));
}

void TrigramFacts(Report &r, const TrigramImage &t) {
  r.Number("unigrams", t.UnigramCount());
  r.Number("bigrams", t.BigramCount());
  r.Number("trigrams", t.TrigramCount());
  r.Number("outside log10 probability", Float(t.OutsideLogProbability()));
  r.Number("outside log10 back-off", Float(t.OutsideBackoff()));
}

// Reads the image with the engine's reader and hands the view to show.
template <typename Show>
std::string WithImage(ImageKind kind, const SetDescription &set, int unit, Show &&show) {
  const std::vector<uint8_t> &image = ImageOf(set, kind, unit);
  const uint8_t *data = image.data();
  const size_t size = image.size();
  // An absent image is answered here, before any reader sees it.
  if (size == 0) return "image absent";
  // Both opening and showing run inside Problem, so an Exception from either becomes the returned
  // text. Whatever show has already added to a report stays there.
  return Problem([&] {
    switch (kind) {
      case ImageKind::Plp:
        show(PlpImage::Validate(data, size, kCode));
        break;
      case ImageKind::SilenceDetector:
        show(SilenceDetectorImage::Validate(data, size, kCode));
        break;
      case ImageKind::Labeler:
        show(LabelerImage::Validate(data, size, kCode));
        break;
      case ImageKind::Network:
        show(OpenNet(image));
        break;
      case ImageKind::Bigram: {
        const std::vector<uint8_t> &network = ImageOf(set, ImageKind::Network, unit);
        // A trial opening, made only to learn whether the network is readable. If it is not, the
        // Exception raised next names the network as the cause, and the outer Problem turns it
        // into the result.
        std::string netProblem = Problem([&] { OpenNet(network); });
        if (!netProblem.empty())
          ZENTO_RAISE(Tools, "cannot read the bigram image without its network: " + netProblem);
        NetImage net = OpenNet(network);
        // The network travels with the bigram view because the showers take the word count from
        // it.
        show(std::make_pair(BigramImage::Open(data, size, net, kCode), net));
        break;
      }
      case ImageKind::Trigram:
        show(TrigramImage::Open(data, size, kCode));
        break;
    }
  });
}

// The type of the view that WithImage passes selects the overload, so a new image kind needs an
// overload here and in DumpShower.
struct FactsShower {
  Report &r;
  void operator()(const PlpImage &p) { PlpFacts(r, p); }
  void operator()(const SilenceDetectorImage &sd) { SdFacts(r, sd); }
  void operator()(const LabelerImage &l) { LabelerFacts(r, l); }
  void operator()(const NetImage &n) { NetFacts(r, n); }
  void operator()(const std::pair<BigramImage, NetImage> &b) { BigramFacts(r, b.first, b.second); }
  void operator()(const TrigramImage &t) { TrigramFacts(r, t); }
};

// Accepts every view and does nothing, which reduces WithImage to a pure readability check.
struct NullShower {
  template <typename T>
  void operator()(const T &) {}
};

// Full dumps.
struct DumpShower {
  Report &r;
  // Handed to each Limited below; 0 shows every entry.
  size_t limit;

  void operator()(const PlpImage &p) {
    PlpFacts(r, p);
    r.Number("pre-emphasis", Float(p.Preemphasis()));
    r.Flag("energy", p.UseEnergy());
    r.Flag("sine lifter", p.UseSinLifter());
    r.Flag("extended loudness", p.ExtendedLoudness());
    r.Number("band spacing", Float(p.BandSpacing()));
    r.Number("warp factor", Float(p.WarpFactor()));
    r.Number("RASTA J", Float(p.RastaJ()));
    r.Flag("RASTA", p.UseRasta());
    r.Flag("J-RASTA", p.UseJRasta());
  }

  void operator()(const SilenceDetectorImage &sd) {
    const SilenceDetectorImageLayout &h = sd.Layout();
    // Capped at the field size, in case the text fills the field without a terminating zero.
    r.Text("header", std::string(h.header, strnlen(h.header, sizeof h.header)));
    SdFacts(r, sd);
    r.Number("data offset", std::to_string(h.dataOffset));
    Report &models = r.List("models");
    const size_t d = static_cast<size_t>(sd.Dimension());
    for (int32_t m = 0; m < sd.ModelCount(); ++m) {
      // Created anew for each model, so the limit applies per model and the models themselves are
      // never cut: 3 models of 30 components at limit 20 show 60 components.
      Limited components(models.Item("model " + std::to_string(m)), "components", limit,
                         static_cast<size_t>(sd.Components()));
      for (int32_t k = 0; k < sd.Components(); ++k) {
        if (!components.Show(static_cast<size_t>(k))) break;
        // A component is 2 * d + 2 floats: d means, d precisions, the constant and the weight. For
        // d = 3 the means are at 0 to 2, the precisions at 3 to 5, the constant at 6 and the
        // weight at 7.
        const float *c = sd.Component(m, k);
        components.list.Item("component " + std::to_string(k))
            .Text("mean", Floats(c, d))
            .Text("precision", Floats(c + d, d))
            .Number("constant", Float(c[2 * d]))
            .Number("weight", Float(c[2 * d + 1]));
      }
    }
  }

  void operator()(const LabelerImage &l) {
    LabelerFacts(r, l);
    r.Number("first carried value", Float(l.CarriedValue(0)));
    r.Number("second carried value", Float(l.CarriedValue(1)));
    const LabelerImageHeader &h = l.Header();
    // The loop below pairs offsets[s] with the name of section s, so this list must keep the order
    // of LabelerImage::Section and have an entry for each of its kSectionCount sections.
    const uint32_t offsets[] = {h.mixturesAt,         h.meansAt,     h.inverseVariancesAt,
                                h.matricesAt,         h.offsetsAt,   h.neighboursAt,
                                h.thresholdsAt,       h.binMasksAt,  h.fallbackMasksAt,
                                h.restrictionMasksAt, h.tiedTableAt, h.regressionTreeAt};
    Report &sections = r.Object("section offsets");
    for (int s = 0; s < LabelerImage::kSectionCount; ++s)
      sections.Number(LabelerImage::SectionName(static_cast<LabelerImage::Section>(s)), offsets[s]);
    r.Number("total size", h.totalSize);

    {
      // The block ends the life of this Limited, so its closing line is added before the next list
      // begins. The blocks that follow do the same.
      Limited tied(r, "tied triphones", limit, l.TiedCount());
      for (uint32_t i = 0; i < l.TiedCount() && tied.Show(i); ++i) {
        const TiedlistRecord &t = l.TiedTable()[i];
        // left-centre+right, a blank context left out.
        std::string name(1, static_cast<char>(t.centre));
        // Left a, centre b and right c give a-b+c; with a blank right context the name is a-b, and
        // with both blank just b.
        if (t.left != ' ') name = std::string(1, static_cast<char>(t.left)) + "-" + name;
        if (t.right != ' ') name += "+" + std::string(1, static_cast<char>(t.right));
        tied.list.Item("triphone " + std::to_string(i))
            .Text("triphone", name)
            .Text("states", std::to_string(t.states[0]) + " " + std::to_string(t.states[1]) + " " +
                                std::to_string(t.states[2]))
            .Text("probabilities", Floats(t.probabilities, 6));
      }
    }
    {
      Limited tree(r, "regression tree", limit, l.TreeCount());
      for (uint32_t i = 0; i < l.TreeCount() && tree.Show(i); ++i) {
        const RegressionTreeRecord &t = l.RegressionTree()[i];
        tree.list.Item("record " + std::to_string(i))
            .Number("node", std::to_string(t.node))
            .Number("first", std::to_string(t.first))
            .Number("second", std::to_string(t.second))
            .Flag("terminal", IsTerminal(t));
      }
    }
    {
      Limited mixtures(r, "mixture records", limit, l.MixtureRecords());
      for (uint32_t i = 0; i < l.MixtureRecords() && mixtures.Show(i); ++i) {
        const MixtureRecord &m = l.Mixtures()[i];
        // Records are stored leaf by leaf, so the index splits into leaf and slot: with 4 slots
        // per leaf, record 9 is slot 1 of leaf 2.
        mixtures.list
            .Item("leaf " + std::to_string(i / l.Slots()) + " slot " +
                  std::to_string(i % l.Slots()))
            .Number("cost constant", Float(m.costConstant))
            .Number("Gaussian", std::to_string(m.gaussian))
            .Number("transform", std::to_string(m.transform))
            .Number("regression class", m.regressionClass);
      }
    }
    {
      Limited gaussians(r, "Gaussians", limit, l.Gaussians());
      for (uint32_t n = 0; n < l.Gaussians() && gaussians.Show(n); ++n)
        gaussians.list.Item("Gaussian " + std::to_string(n))
            .Text("mean", Floats(l.Mean(n), l.Dimension()))
            .Text("inverse variance", Floats(l.InverseVariance(n), l.Dimension()));
    }
    // Without transforms the list is left out entirely, instead of appearing empty.
    if (l.Transforms() != 0) {
      Limited transforms(r, "transforms", limit, l.Transforms());
      for (uint32_t t = 0; t < l.Transforms() && transforms.Show(t); ++t) {
        Report &item = transforms.list.Item("transform " + std::to_string(t));
        // Matrix and Offset are each tested for null, so a transform shows only the parts it has.
        // The matrix is printed as one flat run of Dimension times InputDimension values.
        if (const float *m = l.Matrix(t))
          item.Text("matrix", Floats(m, static_cast<size_t>(l.Dimension()) * l.InputDimension()));
        if (const float *o = l.Offset(t)) item.Text("offset", Floats(o, l.Dimension()));
      }
    }
  }

  void operator()(const NetImage &net) {
    NetFacts(r, net);
    {
      Limited words(r, "words", limit, net.WordCount());
      // The three texts are runs of zero-terminated strings with no index, so word w is reached
      // only by stepping over the words before it. All three pointers must move forward once per
      // word, or names and transcriptions would no longer belong together.
      const char *name = net.WordNames();
      const char *second = net.SecondTexts();
      const char *trans = net.Transcriptions();
      for (uint32_t w = 0; w < net.WordCount(); ++w) {
        // Null for a word past the limit: the loop then still steps through its strings but
        // reports nothing.
        Report *item = words.Show(w) ? &words.list.Item("word " + std::to_string(w)) : nullptr;
        if (item) item->Text("name", name).Text("second text", second);
        Report *list = item ? &item->List("transcriptions") : nullptr;
        // An empty string ends a word's transcriptions. If the bytes are "ab", zero, "cd", zero,
        // zero, the loop lists ab and cd and stops at the last zero.
        while (*trans != '\0') {
          if (list) list->ItemText(trans);
          trans += strlen(trans) + 1;
        }
        // Steps over that ending zero to the first transcription of the next word.
        ++trans;
        name += strlen(name) + 1;
        second += strlen(second) + 1;
      }
    }
    {
      Limited loops(r, "loop models", limit, net.LoopModelCount());
      for (uint32_t i = 0; i < net.LoopModelCount() && loops.Show(i); ++i) {
        const LoopModel &m = net.LoopModels()[i];
        loops.list.Item("loop model " + std::to_string(i))
            .Text("phone", std::string(1, static_cast<char>(m.phone)))
            .Text("states", std::to_string(m.hmm.state[0]) + " " + std::to_string(m.hmm.state[1]) +
                                " " + std::to_string(m.hmm.state[2]));
      }
    }
    {
      Limited pairs(r, "merge pairs", limit, net.MergePairCount());
      for (uint32_t i = 0; i < net.MergePairCount() && pairs.Show(i); ++i)
        pairs.list.ItemText(std::to_string(net.MergePairs()[i].component) + " in " +
                            std::to_string(net.MergePairs()[i].merged));
    }
    // The last list of the dump, so it needs no block: its closing line is added as the function
    // returns.
    Limited trees(r, "subtrees", limit, net.SubTreeCount());
    size_t i = 0;
    // Subtrees are reached one from another, not by index, so i is counted alongside to number
    // them and to apply the limit.
    for (const SubTree *t = net.FirstSubTree(); t != nullptr; t = net.NextSubTree(t), ++i) {
      if (!trees.Show(i)) break;
      trees.list.Item("subtree " + std::to_string(i))
          .Number("nodes", t->nodeCount)
          .Number("roots", t->rootCount)
          .Number("first word", t->firstWord)
          .Number("words", t->wordCount)
          .Number("transcriptions", t->transcriptionCount)
          .Number("phones", t->phoneCount);
    }
  }

  void operator()(const std::pair<BigramImage, NetImage> &pair) {
    const BigramImage &b = pair.first;
    BigramFacts(r, b, pair.second);
    // Has the same four fields as the entries of single words listed below.
    const BigramWordEntry &d = b.DefaultWordEntry();
    r.Object("default word entry")
        .Number("unigram", d.unigram)
        .Number("back-off", std::to_string(d.backoff))
        .Number("sentence end", d.sentenceEnd)
        .Number("successor", d.successor);
    {
      // The word entries run parallel to the network's words, so the network's count bounds the
      // loop.
      Limited words(r, "word entries", limit, pair.second.WordCount());
      for (uint32_t w = 0; w < pair.second.WordCount() && words.Show(w); ++w) {
        const BigramWordEntry &e = b.WordEntries()[w];
        words.list.Item("word " + std::to_string(w))
            .Number("unigram", e.unigram)
            .Number("back-off", std::to_string(e.backoff))
            .Number("sentence end", e.sentenceEnd)
            .Number("successor", e.successor);
      }
    }
    Limited bigrams(r, "bigram entries", limit, b.BigramCount());
    for (uint32_t i = 0; i < b.BigramCount() && bigrams.Show(i); ++i) {
      const BigramEntry &e = b.Bigrams()[i];
      // An entry with kNoWord closes a run of successors and carries no cost to show. It is still
      // one of BigramCount and uses up one place of the limit.
      bigrams.list.ItemText(e.word == BigramImage::kNoWord ? std::string("end of run")
                                                           : "word " + std::to_string(e.word) +
                                                                 " cost " + std::to_string(e.cost));
    }
  }

  void operator()(const TrigramImage &t) {
    TrigramFacts(r, t);
    {
      Limited list(r, "unigrams", limit, t.UnigramCount());
      for (uint32_t i = 0; i < t.UnigramCount() && list.Show(i); ++i) {
        const TrigramUnigram &u = t.Unigrams()[i];
        // The bigram range is printed as stored; its numbers are positions in the bigram list
        // below, just as a bigram's range refers to the trigrams.
        list.list.ItemText("log10 p " + Float(u.logProbability) + " back-off " + Float(u.backoff) +
                           " bigrams " + std::to_string(u.firstBigram) + " to " +
                           std::to_string(u.lastBigram));
      }
    }
    {
      Limited list(r, "bigrams", limit, t.BigramCount());
      for (uint32_t i = 0; i < t.BigramCount() && list.Show(i); ++i) {
        const TrigramBigram &b = t.Bigrams()[i];
        list.list.ItemText("word " + std::to_string(b.word) + " log10 p " +
                           Float(b.logProbability) + " back-off " + Float(b.backoff) +
                           " trigrams " + std::to_string(b.firstTrigram) + " to " +
                           std::to_string(b.lastTrigram));
      }
    }
    Limited list(r, "trigrams", limit, t.TrigramCount());
    for (uint32_t i = 0; i < t.TrigramCount() && list.Show(i); ++i)
      list.list.ItemText("word " + std::to_string(t.Trigrams()[i].word) + " log10 p " +
                         Float(t.Trigrams()[i].logProbability));
  }
};

}  // namespace

// Validates the whole image to get one number. If that raises an Exception, the result is false
// and leaves keeps its old value, since the assignment comes after the validation.
bool LabelerLeaves(const std::vector<uint8_t> &image, uint32_t &leaves) {
  return Problem(
             [&] { leaves = LabelerImage::Validate(image.data(), image.size(), kCode).Leaves(); })
      .empty();
}

// Works as LabelerLeaves does: on false, states is unchanged.
bool NetworkTiedStates(const std::vector<uint8_t> &image, uint32_t &states) {
  return Problem([&] { states = OpenNet(image).TiedStateLimit(); }).empty();
}

// An absent image also counts as a problem here ("image absent"), so a caller for whom an image is
// optional must test for that first.
std::string ImageProblem(ImageKind kind, const SetDescription &set, int unit) {
  return WithImage(kind, set, unit, NullShower{});
}

void AddModelFacts(Report &report, ImageKind kind, const SetDescription &set, int unit) {
  // Facts go straight into report as they are read, so a problem found midway follows the facts
  // already added.
  std::string problem = WithImage(kind, set, unit, FactsShower{report});
  if (!problem.empty()) report.Text("problem", problem);
}

void AddImageDump(Report &report, ImageKind kind, const SetDescription &set, int unit,
                  size_t limit) {
  const std::vector<uint8_t> &image = ImageOf(set, kind, unit);
  // The raw facts come first because they hold even if the reader then refuses the image.
  AddImageFacts(report, kind, image);
  if (image.empty()) return;
  Report &content = report.Object("content");
  // The dump fills its own "content" object, which may stay empty or partial on failure. The
  // problem and up to 64 leading bytes are then added beside it, in report itself.
  std::string problem = WithImage(kind, set, unit, DumpShower{content, limit});
  if (!problem.empty()) {
    report.Text("problem", problem);
    report.Text("first bytes", HexText(image.data(), std::min<size_t>(image.size(), 64)));
  }
}

}  // namespace zento
