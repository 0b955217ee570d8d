// The acoustic side of a network: the tied triphone table of a labeler
// image, resolved as the engine resolves it, the phone set that the
// network's boundary models range over, and where merged states begin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/Md5.h"
#include "Image/TiedlistRecord.h"
#include "writers/NetworkBuilder.h"

namespace zento::net {

class AcousticInventory {
 public:
  // table: the tied triphone records; leafCount: the labeler's leaves (the
  // merged states follow both them and the table's highest state);
  // alphabet: the order of the phone set (phones of the table that it does
  // not name follow in table order); empty: table order.
  AcousticInventory(std::vector<TiedlistRecord> table, uint32_t leafCount, uint32_t multiplier,
                    const std::string &alphabet = {});
  // From the bytes of a labeler image, checked by the engine's reader.
  static AcousticInventory FromLabelerImage(const std::vector<uint8_t> &image, uint32_t multiplier,
                                            const std::string &alphabet = {});

  const TriphoneModels &Models() const { return models_; }
  const std::vector<TiedlistRecord> &Table() const { return table_; }
  const std::string &PhoneSet() const { return phoneSet_; }
  bool HasPhone(char c) const { return phoneSet_.find(c) != std::string::npos; }
  uint32_t Multiplier() const { return multiplier_; }
  uint32_t FirstMergedState() const { return firstMerged_; }
  // The MD5 digest of the table's bytes, which the decoder compares with
  // the labeler's.
  Digest TableDigest() const;

  // The loop model of phone c: its context-free record, else the triphone
  // c-c+c, else a merged model over every context.
  LoopModel Loop(char c, MergedStates &merged) const;

 private:
  std::vector<TiedlistRecord> table_;
  TriphoneModels models_;
  std::string phoneSet_;
  uint32_t multiplier_;
  uint32_t firstMerged_;
};

}  // namespace zento::net
