/*
 * Reads and writes the small files that make a model folder usable by later stages.
 * ParameterizerSettingsText and ReadParameterizerSettings are two halves of one text format and
 * must change together. ReadFrontEndImages joins the parsed settings with the two images into one
 * bundle.
 */
#include "ModelFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Exception.h"
#include "writers/WaveWriter.h"

namespace zento::train {

void WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes) {
  // The temporary file lies beside its target, so the rename stays within one file system and a
  // reader does not meet a half-written file. Two writers of the same path would share this name.
  const std::string temporary = path + ".tmp";
  WriteFileBytes(temporary, bytes);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "cannot rename " + temporary);
  }
}

void WriteTextAtomically(const std::string &path, const std::string &text) {
  WriteFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string &path) { return std::filesystem::exists(path); }

std::string ParameterizerSettingsText(const ParameterizerUnitSettings &settings) {
  std::ostringstream out;
  // Nine significant digits are enough to read a float back unchanged.
  out.precision(9);
  out << "sdStay " << settings.sdStay << "\nsdEnter " << settings.sdEnter << "\nsdHalfWindow "
      << settings.sdHalfWindow << "\nsdEnergyThreshold " << settings.sdEnergyThreshold
      << "\ndescription " << settings.description << '\n';
  return out.str();
}

ParameterizerUnitSettings ReadParameterizerSettings(const std::string &path) {
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "cannot open " + path);
  ParameterizerUnitSettings s;
  int found = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "sdStay") {
      fields >> s.sdStay;
    } else if (name == "sdEnter") {
      fields >> s.sdEnter;
    } else if (name == "sdHalfWindow") {
      fields >> s.sdHalfWindow;
    } else if (name == "sdEnergyThreshold") {
      fields >> s.sdEnergyThreshold;
    } else if (name == "description") {
      // Cut from the raw line, since >> would stop at the first blank of the text. It is optional
      // and does not count towards found.
      const size_t at = line.find(' ');
      s.description = at == std::string::npos ? "" : line.substr(at + 1);
      continue;
    } else {
      continue;
    }
    if (!fields) ZENTO_RAISE(Tools, path + ": bad line: " + line);
    found++;
  }
  if (found != 4) ZENTO_RAISE(Tools, path + ": the four silence detector settings are needed");
  return s;
}

FrontEndImages ReadFrontEndImages(const std::string &folder) {
  FrontEndImages images;
  images.plp = ReadFileBytes(folder + "/plp.img");
  images.sd = ReadFileBytes(folder + "/sd.img");
  // The unit record carries the byte sizes of both images, so they are read first.
  images.record = MakeParameterizerUnitInfo(
      ReadParameterizerSettings(folder + "/parameterizer.txt"),
      static_cast<int32_t>(images.plp.size()), static_cast<int32_t>(images.sd.size()));
  return images;
}

}  // namespace zento::train
