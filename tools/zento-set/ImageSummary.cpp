#include "ImageSummary.h"

#include <cstdio>
#include <cstring>

#include "writers/DigestTrailer.h"

namespace zento {

namespace {

constexpr size_t kTiedRecordSize = 36;
constexpr size_t kLabelerHeaderSize = 120;
constexpr size_t kTiedCountAt = 0x34;
constexpr size_t kTiedTableAt = 0x6C;

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// The 16-byte text field at offset 16 of decoder images, printable part.
std::string MagicText(const std::vector<uint8_t> &image) {
  std::string text;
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
  return "image";
}

bool HasDigestTrailer(ImageKind kind) {
  return kind == ImageKind::Network || kind == ImageKind::Bigram || kind == ImageKind::Trigram;
}

std::string HexText(const uint8_t *data, size_t size) {
  std::string text;
  char hex[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(hex, sizeof hex, "%02x", data[i]);
    text += hex;
  }
  return text;
}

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
      break;
  }
  return set.decoderUnits.at(n).trigram;
}

void AddImageFacts(Report &report, ImageKind kind, const std::vector<uint8_t> &image) {
  report.Number("bytes", image.size());
  if (image.empty()) return;
  Digest digest = Md5(image.data(), image.size());
  report.Text("md5", HexText(digest.data(), digest.size()));
  if (HasDigestTrailer(kind)) {
    report.Flag("trailer matches", HasValidDigestTrailer(image));
    if (image.size() >= 32) report.Text("magic", MagicText(image));
    if (image.size() >= 16) report.Text("starts with digest", HexText(image.data(), 16));
  }
}

bool TiedTableDigest(const std::vector<uint8_t> &image, Digest &digest, std::string &problem) {
  if (image.size() < kLabelerHeaderSize) {
    problem = "labeler image shorter than its 120-byte header";
    return false;
  }
  const uint64_t count = U32(image, kTiedCountAt);
  const uint64_t at = U32(image, kTiedTableAt);
  if (count == 0) {
    problem = "labeler image has no tied triphone table";
    return false;
  }
  if (at > image.size() || count * kTiedRecordSize > image.size() - at) {
    problem = "tied triphone table (" + std::to_string(count) + " records at offset " +
              std::to_string(at) + ") outside the labeler image";
    return false;
  }
  digest = Md5(image.data() + at, count * kTiedRecordSize);
  return true;
}

void AddModelFacts(Report &, ImageKind, const SetDescription &, int) {}

void AddImageDump(Report &report, ImageKind kind, const SetDescription &set, int unit) {
  const std::vector<uint8_t> &image = ImageOf(set, kind, unit);
  AddImageFacts(report, kind, image);
  size_t head = std::min<size_t>(image.size(), 64);
  report.Text("first bytes", HexText(image.data(), head));
}

}  // namespace zento
