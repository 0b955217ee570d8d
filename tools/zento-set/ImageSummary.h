// What the tool says about the images of a set: generic facts (size,
// digest, trailer, magic), model facts from the image readers, full dumps,
// and the tied triphone table digest that ties networks to labelers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/Md5.h"
#include "Report.h"
#include "writers/SetFileWriter.h"

namespace zento {

enum class ImageKind { Plp, SilenceDetector, Labeler, Network, Bigram, Trigram };

// "PLP image", "network image", ...
const char *ImageKindName(ImageKind kind);
bool HasDigestTrailer(ImageKind kind);

// Size, MD5 of the whole image, digest trailer state and magic.
void AddImageFacts(Report &report, ImageKind kind, const std::vector<uint8_t> &image);

// "" when the engine's reader accepts the image, else its complaint. A
// bigram image is read against its unit's network.
std::string ImageProblem(ImageKind kind, const SetDescription &set, int unit);

// Sizes of the model the image holds (dimensions, leaves, Gaussians,
// vocabulary, language model entries ...), or the reader's complaint when
// the image is malformed. set and unit give the context (a bigram image is
// read against its unit's network).
void AddModelFacts(Report &report, ImageKind kind, const SetDescription &set, int unit);

// Everything the image holds, as readable fields; tables show their first
// limit entries (0: all).
void AddImageDump(Report &report, ImageKind kind, const SetDescription &set, int unit,
                  size_t limit);

// The image of kind of unit in set.
const std::vector<uint8_t> &ImageOf(const SetDescription &set, ImageKind kind, int unit);

// Digest of the tied triphone table of a labeler image (count x 36 bytes at
// the offset its header gives). False and problem when the table is missing
// or does not lie within the image.
bool TiedTableDigest(const std::vector<uint8_t> &labelerImage, Digest &digest,
                     std::string &problem);

// Leaves of a labeler image and tied states a network uses (one more than
// the highest), when the engine's reader accepts the image.
bool LabelerLeaves(const std::vector<uint8_t> &labelerImage, uint32_t &leaves);
bool NetworkTiedStates(const std::vector<uint8_t> &networkImage, uint32_t &states);

// Lower-case hexadecimal.
std::string HexText(const uint8_t *data, size_t size);

}  // namespace zento
