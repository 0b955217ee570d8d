/*
 * Loads a set, creates the folder and offers the images of every unit in turn to an Extractor,
 * which writes those that exist and match the optional selection. A full extraction adds the
 * manifest at the end. Failures throw, so files written before one stay in the folder.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "LoadedSet.h"
#include "Manifest.h"
#include "ToolError.h"

namespace zento {

namespace {

void PutFile(const std::string &path, const void *data, size_t size) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) throw ToolError("Cannot create " + path + ": " + strerror(errno));
  // Size 0 skips fwrite and leaves an empty file.
  size_t put = size == 0 ? 0 : fwrite(data, 1, size, file);
  // Saved now because fclose may change errno.
  int error = errno;
  // Buffered data may reach the disk only in fclose, so its failure counts too. Setting put to
  // size + 1 forces the mismatch tested below, even for size 0; after a short write the first
  // error is kept.
  if (fclose(file) != 0 && put == size) error = errno, put = size + 1;
  if (put != size) throw ToolError("Cannot write " + path + ": " + strerror(error));
}

struct Extractor {
  std::string folder;
  const Selection *only = nullptr;  // null: everything
  int files = 0;

  void Image(Selection::Kind kind, const char *kindName, int unit, const char *image,
             const std::vector<uint8_t> &bytes) {
    // An empty image name in the selection matches the whole unit: decoder:1 lets through all
    // images of decoder unit 1, decoder:1:bigram just that one.
    if (only != nullptr && (only->kind != kind || only->unit != unit ||
                            (!only->image.empty() && only->image != image)))
      return;
    if (bytes.empty()) return;
    PutFile(folder + "/" + ImageFileName(kindName, unit, image), bytes.data(), bytes.size());
    ++files;
  }
};

}  // namespace

// extract SET FOLDER [WHAT]: the images of every unit and a manifest that
// compose turns back into the same set, or only the images of one unit or
// one image.
int ExtractCommand(const CommandLine &line, std::ostream &out) {
  if (line.args.size() < 2 || line.args.size() > 3)
    throw UsageError("extract takes a set file, a folder and optionally a unit or image");
  LoadedSet loaded = LoadSet(line.args[0]);
  const SetDescription &set = loaded.set;
  Selection selection;
  Extractor extractor{line.args[1]};
  if (line.args.size() == 3) {
    std::string problem = ParseSelection(line.args[2], set, selection);
    if (!problem.empty()) throw UsageError(problem);
    if (selection.kind == Selection::Header) throw UsageError("the header holds no images");
    // The extractor keeps only a pointer, so selection must outlive it.
    extractor.only = &selection;
  }
  // An existing folder is accepted, and files of the same name in it are overwritten. Parent
  // folders are not created.
  if (mkdir(extractor.folder.c_str(), 0777) != 0 && errno != EEXIST)
    throw ToolError("Cannot create folder " + extractor.folder + ": " + strerror(errno));

  for (size_t n = 0; n < set.parameterizerUnits.size(); ++n) {
    const auto &u = set.parameterizerUnits[n];
    extractor.Image(Selection::Parameterizer, "parameterizer", static_cast<int>(n), "plp",
                    u.plpImage);
    extractor.Image(Selection::Parameterizer, "parameterizer", static_cast<int>(n), "sd",
                    u.sdImage);
  }
  for (size_t n = 0; n < set.labelerUnits.size(); ++n)
    extractor.Image(Selection::Labeler, "labeler", static_cast<int>(n), "image",
                    set.labelerUnits[n].image);
  for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
    const auto &u = set.decoderUnits[n];
    extractor.Image(Selection::Decoder, "decoder", static_cast<int>(n), "network", u.network);
    extractor.Image(Selection::Decoder, "decoder", static_cast<int>(n), "bigram", u.bigram);
    extractor.Image(Selection::Decoder, "decoder", static_cast<int>(n), "trigram", u.trigram);
  }
  // A partial extraction gets no manifest, as it would lack images of the set.
  if (extractor.only == nullptr) {
    std::string manifest = ManifestText(set);
    PutFile(extractor.folder + "/manifest.txt", manifest.data(), manifest.size());
    ++extractor.files;
  }
  out << "wrote " << extractor.files << " file" << (extractor.files == 1 ? "" : "s") << " to "
      << extractor.folder << '\n';
  if (loaded.layout.trailing != 0 && !set.endByte)
    out << "note: " << loaded.layout.trailing
        << " bytes after the last decoder unit are not extracted\n";
  return 0;
}

}  // namespace zento
