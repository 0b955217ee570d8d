/*
 * Checks a set file and prints one result per check, as text or JSON. VerifyCommand loads the set,
 * then tests its layout, its images and the digests that tie the images to each other, and finally
 * lets the engine read the same path. Results gather in a Checks object in the order they are
 * made, and a failed check does not stop those after it. If the set cannot be parsed, the
 * structure failure and the engine's own reading are what remain to report. The labeler loop must
 * run before the decoder loop, which compares networks with the tied table digest found there.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Commands.h"
#include "EngineRead.h"
#include "Image/SetComposer.h"
#include "ImageSummary.h"
#include "LoadedSet.h"
#include "Report.h"
#include "engine/Exception.h"
#include "writers/DigestTrailer.h"

namespace zento {

namespace {

// One result; detail explains a failure, or gives a fact worth showing on success, and may be
// empty.
struct Check {
  std::string name;
  bool ok;
  std::string detail;
};

class Checks {
 public:
  void Add(const std::string &name, bool ok, const std::string &detail) {
    checks_.push_back({name, ok, detail});
  }
  int Failed() const {
    int failed = 0;
    for (const Check &c : checks_) failed += c.ok ? 0 : 1;
    return failed;
  }
  // Text output gives a line per check, such as "FAIL  end: 3 unexpected bytes after the last
  // decoder unit", then a closing count such as "2 of 12 checks failed". JSON holds the same
  // results as a list, with the number of failures beside it.
  void Print(std::ostream &out, bool json) const {
    if (json) {
      Report report;
      Report &list = report.List("checks");
      for (const Check &c : checks_)
        list.Item(c.name).Text("check", c.name).Flag("ok", c.ok).Text("detail", c.detail);
      report.Number("failed", static_cast<uint64_t>(Failed()));
      report.PrintJson(out);
      return;
    }
    for (const Check &c : checks_)
      out << (c.ok ? "ok    " : "FAIL  ") << c.name << (c.detail.empty() ? "" : ": ") << c.detail
          << '\n';
    out << (Failed() == 0 ? "all " + std::to_string(checks_.size()) + " checks passed"
                          : std::to_string(Failed()) + " of " + std::to_string(checks_.size()) +
                                " checks failed")
        << '\n';
  }

 private:
  std::vector<Check> checks_;
};

void TrailerCheck(Checks &checks, const std::string &unit, const char *image,
                  const std::vector<uint8_t> &bytes) {
  // An empty image adds no result at all, neither passed nor failed.
  if (bytes.empty()) return;
  bool ok = HasValidDigestTrailer(bytes);
  // The size is looked at again to word the failure: a 10-byte image is reported as too short, a
  // 100-byte one as having the wrong digest.
  checks.Add(unit + " " + image + " trailer", ok,
             ok                  ? ""
             : bytes.size() < 16 ? "image shorter than its 16-byte trailer"
                                 : "the last 16 bytes are not the digest of the others");
}

}  // namespace

// verify SET [--json]: every digest and cross-check of the set; exit code 1
// when any fails.
int VerifyCommand(const CommandLine &line, std::ostream &out) {
  if (line.args.size() != 1) throw UsageError("verify takes one set file");
  const std::string &path = line.args[0];
  Checks checks;

  LoadedSet loaded;
  bool parsed = false;
  try {
    loaded = LoadSet(path);
    parsed = true;
  } catch (Exception *e) {
    // Engine errors arrive as pointers, so the handler takes ownership to free them; a null
    // pointer stands for lack of memory. Exceptions of other types pass through to the caller.
    std::unique_ptr<Exception> held(e);
    checks.Add("structure", false, e != nullptr ? e->message : "no memory");
  }
  if (parsed) {
    const SetDescription &set = loaded.set;
    // A damaged stream need not prevent parsing: what was decompressed may still hold a full
    // structure, so the two are separate checks.
    checks.Add("stream", loaded.streamProblem.empty(),
               loaded.streamProblem.empty()
                   ? (loaded.compressed ? "gzip stream intact" : "plain file")
                   : "gzip stream damaged: " + loaded.streamProblem);
    checks.Add("structure", true,
               std::to_string(set.parameterizerUnits.size()) + " parameterizer, " +
                   std::to_string(set.labelerUnits.size()) + " labeler and " +
                   std::to_string(set.decoderUnits.size()) + " decoder units within the file");
    // Bytes after the last unit are accepted when they were recognised as the end byte; a file
    // that stops right after the last unit is fine as well.
    const bool tidyEnd = loaded.layout.trailing == 0 || set.endByte;
    checks.Add("end", tidyEnd,
               tidyEnd ? (set.endByte ? "end byte" : "no end byte")
                       : std::to_string(loaded.layout.trailing) +
                             " unexpected bytes after the last decoder unit");
    // Both flags are fixed offsets into the decompressed bytes, so the set must hold at least 1072
    // of them. One result covers both texts.
    const bool terminated = loaded.bytes[47] == 0 && loaded.bytes[1071] == 0;
    checks.Add("header texts", terminated,
               terminated ? "" : "set name or description not NUL-terminated");

    // Every image as the engine's readers see it.
    auto wellFormed = [&](const std::string &unit, ImageKind kind, int n) {
      // An absent image is not a fault here; it is passed over without a result.
      if (ImageOf(set, kind, n).empty()) return;
      std::string problem = ImageProblem(kind, set, n);
      checks.Add(unit + " " + ImageKindName(kind) + " well formed", problem.empty(), problem);
    };
    for (size_t n = 0; n < set.parameterizerUnits.size(); ++n) {
      const std::string unit = "parameterizer unit " + std::to_string(n);
      wellFormed(unit, ImageKind::Plp, static_cast<int>(n));
      wellFormed(unit, ImageKind::SilenceDetector, static_cast<int>(n));
    }
    for (size_t n = 0; n < set.labelerUnits.size(); ++n)
      wellFormed("labeler unit " + std::to_string(n), ImageKind::Labeler, static_cast<int>(n));
    for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
      const std::string unit = "decoder unit " + std::to_string(n);
      wellFormed(unit, ImageKind::Network, static_cast<int>(n));
      wellFormed(unit, ImageKind::Bigram, static_cast<int>(n));
      wellFormed(unit, ImageKind::Trigram, static_cast<int>(n));
    }

    // The tied triphone table that the labeler units share.
    Digest tied{};
    bool haveTied = false;
    // This text stands until labeler unit 0 is read. The decoder loop repeats it as the reason
    // when there is no tied table to compare with.
    std::string tiedProblem = "the set has no labeler unit";
    for (size_t n = 0; n < set.labelerUnits.size(); ++n) {
      Digest digest;
      std::string problem;
      const std::string unit = "labeler unit " + std::to_string(n);
      if (!TiedTableDigest(set.labelerUnits[n].image, digest, problem)) {
        checks.Add(unit + " tied table", false, problem);
        // Unit 0 alone supplies the reference, so its problem is the one kept for the decoder
        // checks. Later units then get no sharing check, even if their own tables can be read.
        if (n == 0) tiedProblem = "labeler unit 0: " + problem;
        continue;
      }
      if (n == 0) {
        tied = digest;
        haveTied = true;
        checks.Add(unit + " tied table", true, "md5 " + HexText(digest.data(), 16));
      } else if (haveTied) {
        bool same = digest == tied;
        checks.Add(unit + " shares the tied table of labeler unit 0", same,
                   same ? "" : "md5 " + HexText(digest.data(), 16) + " differs");
      }
    }

    for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
      const auto &u = set.decoderUnits[n];
      const std::string unit = "decoder unit " + std::to_string(n);
      TrailerCheck(checks, unit, "network", u.network);
      TrailerCheck(checks, unit, "bigram", u.bigram);
      TrailerCheck(checks, unit, "trigram", u.trigram);
      // A network carries a digest at each end, 16 bytes in front and 16 behind, hence at least 32
      // bytes. The bigram needs the 16 at its start.
      if (u.network.size() < 32 || u.bigram.size() < 16) {
        checks.Add(unit + " bigram belongs to the network", false,
                   "network or bigram image too short to carry digests");
      } else {
        // The bigram begins with a copy of the network's trailer. For a 1000-byte network, its
        // bytes 0 to 15 must equal network bytes 984 to 999. A network rebuilt with a different
        // trailer therefore needs a matching bigram.
        bool same = memcmp(u.bigram.data(), u.network.data() + u.network.size() - 16, 16) == 0;
        checks.Add(unit + " bigram belongs to the network", same,
                   same ? ""
                        : "the bigram image starts with " + HexText(u.bigram.data(), 16) +
                              ", the network trailer is " +
                              HexText(u.network.data() + u.network.size() - 16, 16));
      }
      if (!haveTied) {
        checks.Add(unit + " network built for the tied table", false, tiedProblem);
      } else if (u.network.size() < 16) {
        checks.Add(unit + " network built for the tied table", false, "network image too short");
      } else {
        // The first 16 bytes of the network name the tied table it was built for, so they must
        // equal the digest taken from labeler unit 0.
        bool same = memcmp(u.network.data(), tied.data(), 16) == 0;
        checks.Add(unit + " network built for the tied table", same,
                   same ? ""
                        : "the network starts with " + HexText(u.network.data(), 16) +
                              ", the tied table's digest is " + HexText(tied.data(), 16));
      }
      // The tied states a network scores must be leaves of the acoustic
      // model, or the search would read likelihoods that do not exist.
      uint32_t leaves = 0, states = 0;
      // Without a labeler unit, or when either count cannot be read, this comparison adds no
      // result. Equal counts pass: 3000 states fit 3000 leaves, 3001 do not.
      if (!set.labelerUnits.empty() && LabelerLeaves(set.labelerUnits[0].image, leaves) &&
          NetworkTiedStates(u.network, states)) {
        bool fits = states <= leaves;
        checks.Add(
            unit + " network states are leaves of labeler unit 0", fits,
            std::to_string(states) + " tied states used, " + std::to_string(leaves) + " leaves");
      }
    }
  }
  // Runs even when parsing failed above, since it starts again from the path and needs nothing
  // from loaded. An empty string means that the engine had no complaint.
  std::string engine = EngineRead(path);
  checks.Add("engine reads the set", engine.empty(), engine);
  checks.Print(out, line.json);
  return checks.Failed() == 0 ? 0 : 1;
}

}  // namespace zento
