/*
 * Gathers what a network needs from the tied triphone table: resolved models, an ordered phone set
 * and the first number free for merged states. The constructor derives all of it once, and the
 * loop models are later looked up or merged from it.
 */
#include "AcousticInventory.h"

#include <algorithm>

#include "Image/LabelerImage.h"
#include "engine/Exception.h"

namespace zento::net {

AcousticInventory::AcousticInventory(std::vector<TiedlistRecord> table, uint32_t leafCount,
                                     uint32_t multiplier, const std::string &alphabet)
    : table_(std::move(table)), models_(table_, multiplier), multiplier_(multiplier) {
  if (table_.empty()) ZENTO_RAISE(Tools, "the labeler image has no tied triphone table");
  if (multiplier == 0) ZENTO_RAISE(Tools, "the probability-to-cost multiplier must be positive");
  // An alphabet of xab with table phones b, a, c gives the set abc: x has no model, and c is
  // appended below.
  for (char c : alphabet) {
    if (models_.Phones().find(c) != std::string::npos) phoneSet_ += c;
  }
  for (char c : models_.Phones()) {
    if (phoneSet_.find(c) == std::string::npos) phoneSet_ += c;
  }
  if (phoneSet_.size() > 255) ZENTO_RAISE(Tools, "more than 255 phones");
  // Leaves 3000 and a state limit of 2800 give 3000, so merged states collide with neither range.
  firstMerged_ = std::max(leafCount, models_.StateLimit());
}

AcousticInventory AcousticInventory::FromLabelerImage(const std::vector<uint8_t> &image,
                                                      uint32_t multiplier,
                                                      const std::string &alphabet) {
  // The reader wants a 4-byte aligned block; a vector's heap block is.
  const LabelerImage view = LabelerImage::Validate(image.data(), image.size(), ModuleCode::Tools);
  std::vector<TiedlistRecord> table(view.TiedTable(), view.TiedTable() + view.TiedCount());
  return AcousticInventory(std::move(table), view.Leaves(), multiplier, alphabet);
}

Digest AcousticInventory::TableDigest() const {
  return Md5(table_.data(), table_.size() * sizeof(TiedlistRecord));
}

LoopModel AcousticInventory::Loop(char c, MergedStates &merged) const {
  if (!HasPhone(c)) ZENTO_RAISE(Tools, "no model for loop phone " + std::string(1, c));
  LoopModel loop{};
  if (!models_.FindContextFree(c, &loop.hmm) && !models_.Find(c, c, c, &loop.hmm)) {
    loop.hmm = merged.Model(models_, phoneSet_, c, phoneSet_, true, true);
  }
  loop.phone = static_cast<uint8_t>(c);
  return loop;
}

}  // namespace zento::net
