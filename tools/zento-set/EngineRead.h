// The set as the engine loads it, for verify.
#pragma once

#include <string>

namespace zento {

// Loads the set into an engine as Initialize does, so that every check of
// unit creation runs (images, transforms, parameterizations, unit counts,
// the decoder's units against the labeler); "" or the engine's message.
std::string EngineRead(const std::string &path);

}  // namespace zento
