/*
 * Builds the in-memory description of a set: it loads each image, checks that the images belong
 * together and pairs each with a record holding its settings and byte sizes. The tied-table digest
 * of the fast labeler is the anchor: the full labeler must carry the same one, each network must
 * start with it, and each language model must start with the last 16 bytes of its network. Units
 * are numbered by the order in which they are appended, so the sequence of steps in the assembly
 * fixes the layout. The first mismatch raises, and no partial set is returned.
 */
#include "SetAssembler.h"

#include <cstring>
#include <sstream>

#include "FileTools.h"
#include "Image/LabelerImage.h"
#include "engine/Exception.h"

namespace zento::build {

namespace {

constexpr size_t kDigestSize = 16;

// An empty file is refused here, so a size of 0 in a record can only mean that no image was given.
std::vector<uint8_t> Image(const std::string &path) {
  std::vector<uint8_t> bytes = FileTools::Read(path);
  if (bytes.empty()) ZENTO_RAISE(Tools, path + " is empty");
  return bytes;
}

// The tied-table digest of a labeler image, checked by the engine's reader;
// leaves: its leaf count.
Digest TableDigest(const std::vector<uint8_t> &image, const std::string &path,
                   uint32_t *leaves = nullptr) {
  // The reader reports errors by a thrown pointer without knowing the file. The message is copied
  // out before the exception is deleted, then raised again with the path in front.
  try {
    const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools);
    if (view.TiedCount() == 0) ZENTO_RAISE(Tools, "no tied triphone table");
    if (leaves != nullptr) *leaves = view.Leaves();
    return view.TiedTableDigest();
  } catch (Exception *e) {
    const std::string message = path + ": " + e->message;
    delete e;
    ZENTO_RAISE(Tools, message);
  }
}

// Image b must start with the 16 bytes that image a starts or ends with.
void CheckIdentity(const std::vector<uint8_t> &b, const std::string &bPath, const uint8_t *identity,
                   const std::string &what) {
  if (b.size() < kDigestSize || memcmp(b.data(), identity, kDigestSize) != 0) {
    ZENTO_RAISE(Tools, bPath + " was not built for " + what);
  }
}

// The last 16 bytes of the image, for example bytes 84 to 99 of a 100-byte one. The pointer refers
// into the image, which must outlive it.
const uint8_t *Trailer(const std::vector<uint8_t> &image, const std::string &path) {
  if (image.size() < kDigestSize) ZENTO_RAISE(Tools, path + " is too short for an image");
  return image.data() + image.size() - kDigestSize;
}

}  // namespace

DecoderUnitSettings SetSettings::WordDefaults() {
  DecoderUnitSettings s;
  s.text = "words";
  s.languageModelWeight = 16;
  s.insertionPenalty = 0;
  s.finalHypotheses = 1;
  s.treeCopies = 10;
  s.beam = -70;
  s.treePruningBandwidth = -60;
  s.silenceFrameThreshold = 0;
  s.normalisationPeriod = 100;
  s.emissionFloor = -10.0f;
  return s;
}

DecoderUnitSettings SetSettings::PhoneDefaults() {
  // Starting from the word values means that a change of beam or weight there reaches the phone
  // recogniser as well.
  DecoderUnitSettings s = WordDefaults();
  s.text = "phones";
  s.finalHypotheses = 5;
  return s;
}

ParameterizerUnitSettings SetAssembler::ReadParameterizerSettings(const std::string &path) {
  std::istringstream in(FileTools::ReadText(path));
  ParameterizerUnitSettings s;
  int found = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    if (!(fields >> name)) continue;
    if (name == "description") {
      // The rest of the line is kept with its inner spaces, so "description my model" gives "my
      // model"; without a space the text is empty. The description is optional and is not counted
      // below.
      const size_t at = line.find(' ');
      s.description = at == std::string::npos ? "" : line.substr(at + 1);
      continue;
    }
    bool known = true;
    if (name == "sdStay") {
      fields >> s.sdStay;
    } else if (name == "sdEnter") {
      fields >> s.sdEnter;
    } else if (name == "sdHalfWindow") {
      fields >> s.sdHalfWindow;
    } else if (name == "sdEnergyThreshold") {
      fields >> s.sdEnergyThreshold;
    } else {
      known = false;
    }
    // Lines with other names are ignored, but a known name whose value does not parse raises.
    if (!known) continue;
    if (!fields) ZENTO_RAISE(Tools, path + ": bad line: " + line);
    ++found;
  }
  if (found != 4) {
    ZENTO_RAISE(Tools, path + ": sdStay, sdEnter, sdHalfWindow and sdEnergyThreshold are needed");
  }
  return s;
}

SetDescription SetAssembler::Assemble(const SetInputs &in, const SetSettings &settings) {
  const std::string &m = in.modelFolder;
  SetDescription set;
  set.name = settings.name;
  set.description = settings.description;

  SetDescription::ParameterizerUnit p;
  p.plpImage = Image(m + "/plp.img");
  p.sdImage = Image(m + "/sd.img");
  // The sizes are taken while the images are still in p, before it is moved into the set.
  p.record = MakeParameterizerUnitInfo(ReadParameterizerSettings(m + "/parameterizer.txt"),
                                       static_cast<int32_t>(p.plpImage.size()),
                                       static_cast<int32_t>(p.sdImage.size()));
  set.parameterizerUnits.push_back(std::move(p));

  SetDescription::LabelerUnit fast, full;
  fast.image = Image(m + "/labeler-fast.img");
  full.image = Image(m + "/labeler.img");
  uint32_t leaves = 0;
  const Digest table = TableDigest(fast.image, m + "/labeler-fast.img", &leaves);
  // The limit is the leaf count of the fast image: 64 outputs with 48 leaves raises, 64 with 64
  // passes.
  if (settings.fastOutputs > leaves) {
    ZENTO_RAISE(Tools, "--fast-outputs " + std::to_string(settings.fastOutputs) + " exceeds the " +
                           std::to_string(leaves) + " leaves of " + m + "/labeler-fast.img");
  }
  if (TableDigest(full.image, m + "/labeler.img") != table) {
    ZENTO_RAISE(Tools, "labeler.img and labeler-fast.img carry different tied triphone tables");
  }
  LabelerUnitSettings fastSettings;
  fastSettings.text = "fast";
  fastSettings.adaptationType = 3;
  fastSettings.fullLabeler = 0;
  fastSettings.outputCount = settings.fastOutputs;
  fastSettings.minimumEvaluations = settings.fastEvaluations;
  // The full labeler shares the adaptation type, output count and minimum evaluations of the fast
  // one; only its text and the fullLabeler flag differ.
  LabelerUnitSettings fullSettings = fastSettings;
  fullSettings.text = "full";
  fullSettings.fullLabeler = 1;
  fast.record = MakeLabelerUnitInfo(fastSettings, static_cast<uint32_t>(fast.image.size()));
  full.record = MakeLabelerUnitInfo(fullSettings, static_cast<uint32_t>(full.image.size()));
  // Fast before full: this order gives them the unit numbers 0 and 1.
  set.labelerUnits.push_back(std::move(fast));
  set.labelerUnits.push_back(std::move(full));

  auto decoder = [&](const std::string &network, const std::string &bigram,
                     const std::string &trigram, const DecoderUnitSettings &unit) {
    SetDescription::DecoderUnit d;
    d.network = Image(network);
    d.bigram = Image(bigram);
    CheckIdentity(d.network, network, table.data(), "the model's tied triphone table");
    // The chain goes on from the network's own last 16 bytes, so a language model built for
    // another network is refused even when both networks fit the same labeler.
    CheckIdentity(d.bigram, bigram, Trailer(d.network, network), network);
    if (!trigram.empty()) {
      d.trigram = Image(trigram);
      CheckIdentity(d.trigram, trigram, Trailer(d.network, network), network);
    }
    // Without a trigram its image stays empty and its recorded size is 0.
    d.record = MakeDecoderUnitInfo(unit, static_cast<uint32_t>(d.network.size()),
                                   static_cast<uint32_t>(d.bigram.size()),
                                   static_cast<uint32_t>(d.trigram.size()));
    set.decoderUnits.push_back(std::move(d));
  };
  decoder(in.wordNetwork, in.wordBigram, in.wordTrigram, settings.words);
  // True when exactly one of the two is given; both or neither pass.
  if (in.phoneNetwork.empty() != in.phoneBigram.empty()) {
    ZENTO_RAISE(Tools, "the phone recogniser needs both its network and its bigram image");
  }
  if (!in.phoneNetwork.empty()) decoder(in.phoneNetwork, in.phoneBigram, "", settings.phones);
  return set;
}

}  // namespace zento::build
