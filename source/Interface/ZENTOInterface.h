// Pieces of the exported interface that other units and the tests use
// directly: the volume scale transform on given levels, the processor
// check, and the text handling of new-vocabulary items.
#pragma once

#include <cstdint>

#include "zento.h"

namespace zento {

class ModuleFactory;

// The modules of the engines that Initialize makes from now on: the real
// ones while factory is null (the default); tests put their own in.
void SetInterfaceModuleFactory(ModuleFactory *factory);

// The display-scale transform of VolumeTransform and its inverse, on the
// labeler's "volume OK low" level low and "volume OK high" level high.
float VolumeTransformLevels(float level, float lowValue, float highValue, float low, float high);
float VolumeTransformInverseLevels(float lowValue, float highValue, float value, float low,
                                   float high);

// Raises "No SSE2 extensions" unless bit 26 of edx (processor
// identification function 1) is set.
void CheckSse2(uint32_t edx);

// The library's file version: major, minor, patch and build, 16 bits each,
// from the most significant word down.
uint64_t FileVersion(uint32_t major, uint32_t minor, uint32_t patch, uint32_t build);

// Appends a copy of text to the item's transcriptions and returns the copy.
// Texts of an item are malloc'd and freed with free(); the item owns them.
char *AppendTranscription(NVIItem &item, const char *text);

}  // namespace zento
