/*
 * Runs the build, compare and sweep commands on labeler images held in memory. Compare measures
 * two finished images; build and sweep parse the full image, sample the frames, optionally replace
 * the regression tree and then derive the tables. Build writes its result to disk, while sweep
 * prints a row for each combination and writes no image. The options must have passed the parser's
 * checks, because image paths and single settings are taken by index without a size test.
 */
#include "FastLabCommands.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "FeatureSample.h"
#include "engine/Exception.h"
#include "writers/FastLabelerBuilder.h"
#include "writers/LabelerImageWriter.h"
#include "writers/RegressionTreeBuilder.h"

namespace zento {

namespace {

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ZENTO_RAISE(Tools, "Cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) ZENTO_RAISE(Tools, "Cannot read " + path);
  return bytes;
}

// Written to a temporary name, then renamed.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  // The target path is touched only by the rename, so a failed write leaves its previous content
  // in place. The inner block closes the stream before the rename.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a full disk while it can still be reported; the destructor would
    // swallow the error. A failed open ends up here too, since the stream is then already in a
    // failed state.
    if (!out.flush()) ZENTO_RAISE(Tools, "Cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "Cannot rename " + temporary + " to " + path);
  }
}

LabelerModel FullModel(const std::vector<uint8_t> &image) {
  LabelerModel model = ReadLabelerImage(image);
  // Build and sweep must start from a model without tables; compare reads its images without this
  // check.
  if (model.fastData) ZENTO_RAISE(Tools, "The model already has fast-labeler tables");
  return model;
}

// The narrowing casts lose nothing for parsed options: the parser caps neighbours at 65535 and
// survey and fallback at 32.
FastLabelerSettings Settings(const FastLabOptions &o, float k, float share, uint32_t survey) {
  FastLabelerSettings s;
  s.neighbourCount = static_cast<uint16_t>(o.neighbours);
  s.sigmaRange = k;
  s.restrictionShare = share;
  s.surveySlots = static_cast<uint8_t>(survey);
  s.fallbackSlots = static_cast<uint8_t>(o.fallback);
  s.threads = o.threads;
  return s;
}

void PrintHeader(std::ostream &out) {
  out << "k\tshare\tsurvey\tmin_eval\tframes\tG\teval_per_frame\teval_share\tbest_leaf\t"
         "full_best_in_list\ttop_overlap\tbest_score_diff\tbest_gaussian\tshortfall\n";
}

void PrintLine(std::ostream &out, float k, float share, uint32_t survey, uint32_t minimum,
               const FastLabelerComparison &c) {
  // The 14 fields follow the column order of PrintHeader, so both must change together. The eighth
  // is the evaluated share of the Gaussians: 500 of 20000 gives 0.0250, and a model with none
  // gives 0.
  char line[512];
  std::snprintf(line, sizeof line,
                "%.2f\t%.2f\t%u\t%u\t%u\t%u\t%.1f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", k,
                share, survey, minimum, c.frames, c.gaussians, c.evaluationsPerFrame,
                c.gaussians ? c.evaluationsPerFrame / c.gaussians : 0.0, c.bestLeafAgreement,
                c.fullBestInFastList, c.topOverlap, c.bestScoreDifference, c.bestGaussianAgreement,
                c.bestGaussianShortfall);
  out << line << std::flush;
}

}  // namespace

int RunFastLabCommand(const FastLabOptions &o, std::ostream &out) {
  const std::vector<uint8_t> full = ReadBytes(o.arguments[0]);
  if (o.command == "compare") {
    const LabelerModel model = ReadLabelerImage(full);
    const std::vector<float> test =
        ReadFeatureSample(o.testFrames, model.dimension, o.every, o.limit);
    const FastLabelerComparison c = CompareFastLabeler(
        full, ReadBytes(o.arguments[1]), test, static_cast<uint16_t>(o.outputCount),
        static_cast<uint16_t>(o.minimumEvaluations[0]));
    PrintHeader(out);
    // Compare builds no tables, so the k, share and survey columns are filled with zeros.
    PrintLine(out, 0.0f, 0.0f, 0, o.minimumEvaluations[0], c);
    return 0;
  }
  LabelerModel model = FullModel(full);
  const std::vector<float> frames = ReadFeatureSample(o.frames, model.dimension, o.every, o.limit);
  std::vector<uint8_t> fullImage = full;
  // The tree is replaced before any tables are built and the full image is written anew from the
  // same model, so a sweep compares two images with the same tree.
  if (o.classes != 0) {
    BuildRegressionTree(model, static_cast<uint16_t>(o.classes));
    fullImage = WriteLabelerImage(model);
  }
  if (o.command == "build") {
    BuildFastLabelerData(model, frames, Settings(o, o.k[0], o.share[0], o.survey[0]));
    WriteBytes(o.arguments[1], WriteLabelerImage(model));
    // With --classes the input image FULL is itself replaced by the one with the new tree. It is
    // written after OUT, so a failure on OUT leaves FULL as it was.
    if (o.classes != 0) WriteBytes(o.arguments[0], fullImage);
    out << "frames " << frames.size() / model.dimension << ", Gaussians " << model.gaussians.size()
        << ", leaves " << model.leafCount << ": wrote " << o.arguments[1] << "\n";
    return 0;
  }
  // sweep
  const std::vector<float> test =
      ReadFeatureSample(o.testFrames, model.dimension, o.every, o.limit);
  PrintHeader(out);
  for (float k : o.k) {
    for (float share : o.share) {
      for (uint32_t survey : o.survey) {
        // Each combination starts from a fresh copy, so tables of the previous one do not carry
        // over.
        LabelerModel fast = model;
        BuildFastLabelerData(fast, frames, Settings(o, k, share, survey));
        const std::vector<uint8_t> fastImage = WriteLabelerImage(fast);
        // The minimum enters only the comparison, so one built image serves all its values: 2 k, 1
        // share, 2 survey and 3 minimum values need 4 builds for 12 rows.
        for (uint32_t minimum : o.minimumEvaluations) {
          PrintLine(
              out, k, share, survey, minimum,
              CompareFastLabeler(fullImage, fastImage, test, static_cast<uint16_t>(o.outputCount),
                                 static_cast<uint16_t>(minimum)));
        }
      }
    }
  }
  return 0;
}

}  // namespace zento
