#include "LoadedSet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zento {

LoadedSet LoadSet(const std::string &path) {
  LoadedSet loaded;
  loaded.path = path;
  if (FILE *file = fopen(path.c_str(), "rb")) {
    unsigned char magic[2] = {0, 0};
    loaded.compressed = fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    struct stat info;
    if (fstat(fileno(file), &info) == 0) loaded.fileSize = static_cast<uint64_t>(info.st_size);
    fclose(file);
  }
  loaded.bytes = ReadSetBytes(path, &loaded.streamProblem);
  loaded.set = DecodeSet(loaded.bytes, path, &loaded.layout);
  return loaded;
}

std::string ParseSelection(const std::string &text, const SetDescription &set, Selection &out) {
  out = Selection{};
  if (text == "header") return "";
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return "'" + text + "' names no unit (header, parameterizer:N, labeler:N or decoder:N)";
  std::string kind = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  size_t second = rest.find(':');
  std::string number = rest.substr(0, second);
  if (second != std::string::npos) out.image = rest.substr(second + 1);

  size_t count = 0;
  const char *images = "";
  if (kind == "parameterizer") {
    out.kind = Selection::Parameterizer, count = set.parameterizerUnits.size(), images = "plp, sd";
  } else if (kind == "labeler") {
    out.kind = Selection::Labeler, count = set.labelerUnits.size(), images = "image";
  } else if (kind == "decoder") {
    out.kind = Selection::Decoder, count = set.decoderUnits.size(),
    images = "network, bigram, trigram";
  } else {
    return "unknown unit kind '" + kind + "' (parameterizer, labeler or decoder)";
  }
  char *end = nullptr;
  long n = strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || n < 0) return "bad unit number '" + number + "'";
  if (static_cast<size_t>(n) >= count)
    return "the set has " + std::to_string(count) + " " + kind + " unit" + (count == 1 ? "" : "s") +
           ", no unit " + number;
  out.unit = static_cast<int>(n);
  if (!out.image.empty() && SelectedImage(set, out) == nullptr)
    return "unknown image '" + out.image + "' of a " + kind + " unit (" + images + ")";
  return "";
}

const std::vector<uint8_t> *SelectedImage(const SetDescription &set, const Selection &s) {
  switch (s.kind) {
    case Selection::Parameterizer: {
      const auto &u = set.parameterizerUnits.at(static_cast<size_t>(s.unit));
      if (s.image == "plp") return &u.plpImage;
      if (s.image == "sd") return &u.sdImage;
      return nullptr;
    }
    case Selection::Labeler:
      if (s.image == "image") return &set.labelerUnits.at(static_cast<size_t>(s.unit)).image;
      return nullptr;
    case Selection::Decoder: {
      const auto &u = set.decoderUnits.at(static_cast<size_t>(s.unit));
      if (s.image == "network") return &u.network;
      if (s.image == "bigram") return &u.bigram;
      if (s.image == "trigram") return &u.trigram;
      return nullptr;
    }
    case Selection::Header:
      break;
  }
  return nullptr;
}

}  // namespace zento
