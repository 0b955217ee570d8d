// The files of a model folder that more than one stage or command reads:
// the front-end images with the parameterizer unit's silence detector
// settings (parameterizer.txt: one "name value" line per field of the
// unit record, read by the set builder as well), and atomic writing.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FrontEnd.h"
#include "writers/UnitRecords.h"

namespace zento::train {

// Writes bytes to path through a temporary file and a rename.
void WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes);
void WriteTextAtomically(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);

std::string ParameterizerSettingsText(const ParameterizerUnitSettings &settings);
ParameterizerUnitSettings ReadParameterizerSettings(const std::string &path);

// plp.img, sd.img and parameterizer.txt of the folder, with the unit
// record made from them.
FrontEndImages ReadFrontEndImages(const std::string &folder);

}  // namespace zento::train
