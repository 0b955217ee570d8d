// Writes a new recognition set that carries the running engine's current
// labeler images: the source set with every labeler unit's image replaced
// by the one the running unit scores with, a new set name and description
// and, where given, new labeler unit descriptions; parameterizer and
// decoder units are copied unchanged.
//
// The set is written into a temporary file beside the new set's name and
// renamed onto it only when complete, so a failure (a place that cannot
// be written, a full disk, a source that does not fit the engine) leaves
// no partial file and no damaged set; the temporary file is removed.
#pragma once

#include <cstdint>
#include <string>

namespace zento {

class LabelerStage;

class SetUpdate {
 public:
  // The file the engine was loaded from: a new set may not replace it.
  static void RememberLoadedSet(const char *file);

  explicit SetUpdate(LabelerStage &labeler) : labeler_(labeler) {}

  // Raises (ZENTO) "Labeler unit number does not match", "Tiedlist
  // missing", "Labeler units do not match", "TavoLabelerAlg2::Create()
  // error " + code, "Invalid set file name (NULL)", "Cannot write a set
  // onto the set in use" (the loaded set or the source set), "Cannot
  // rename " ... ", error " + errno; the composer's errors (SetComposer).
  void Write(const char *sourceSet, const char *newSet, const char *setName,
             const char *setDescription, const char **labelerUnitDescriptions);

 private:
  LabelerStage &labeler_;
};

}  // namespace zento
