// Parses recognition set files back into a SetDescription.
//
// Unlike the engine's reader this one checks structure only: it verifies
// the magic and that every record and image lies within the file, but does
// not check digests, so that inspection tools can report every damaged image
// instead of stopping at the first. Failures raise an Exception with
// ModuleCode Tools whose message names the file and the piece that is
// missing or wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/SetFileWriter.h"

namespace zento {

// The whole decompressed byte sequence of a set file (a plain file is
// returned as it is). The block grows with the bytes the stream really holds.
// A damaged or truncated stream raises, unless streamProblem is given: then
// the bytes decompressed before the damage are returned and the problem is
// described there (left untouched when the stream is sound).
std::vector<uint8_t> ReadSetBytes(const std::string &path, std::string *streamProblem = nullptr);

// Parses a decompressed set. name appears in messages. endByte is set when
// exactly one byte of value 0 follows the last decoder unit; other trailing
// bytes are ignored here and counted in layout->trailing.
SetDescription DecodeSet(const std::vector<uint8_t> &bytes, const std::string &name,
                         SetLayout *layout = nullptr);

SetDescription ReadSetFile(const std::string &path, SetLayout *layout = nullptr);

}  // namespace zento
