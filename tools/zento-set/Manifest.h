// The manifest of compose and extract: a line-based text naming the set's
// header fields, each unit's record fields and the files of its images.
// The format is described in README.md of this tool.
#pragma once

#include <string>
#include <string_view>

#include "writers/SetFileWriter.h"

namespace zento {

// Reads a manifest and the image files it names (relative to the
// manifest's folder). Raises ToolError naming the line that is wrong.
SetDescription ReadManifest(const std::string &path);

// Writes the manifest of set; images are named as ImageFileName says and
// absent images are left out. Returns the manifest text.
std::string ManifestText(const SetDescription &set);

// File names that extract gives to images: "decoder0.network" and so on.
// image is "plp", "sd", "image", "network", "bigram" or "trigram".
std::string ImageFileName(const char *kind, int unit, const char *image);

// Escaping of texts in manifests: printable ASCII stays, a backslash is
// "\\", other bytes and leading or trailing blanks are "\xHH", and "\n" and
// "\t" stand for themselves.
std::string EscapeText(std::string_view text);
// Returns false when text holds an unknown or incomplete escape.
bool UnescapeText(std::string_view text, std::string &out);

}  // namespace zento
