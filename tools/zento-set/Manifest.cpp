/*
 * Converts a SetDescription to manifest text and back. ManifestText writes the header section and
 * then the units by kind, naming image files without writing them. ReadManifest goes line by line:
 * a section line appends a unit, and the key lines after it fill that last unit, either by loading
 * an image file or through the field tables of RecordFields. Both sides share the escaping, which
 * keeps line breaks and outer blanks of a text from being lost when lines are split and trimmed.
 * The first wrong line ends the reading with a ToolError.
 */
#include "Manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "RecordFields.h"
#include "ToolError.h"

namespace zento {

namespace {

// A carriage return is dropped at the end only, which lets files with CRLF line ends read like
// others. The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// An empty file and a failed open both return no bytes, so callers tell them apart by problem. It
// is written only on failure and must be empty on entry.
std::vector<uint8_t> ReadFile(const std::string &path, std::string &problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = strerror(errno);
    return {};
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) problem = "read failed";
  return bytes;
}

void WriteFields(std::ostringstream &out, const RecordKind &kind, const uint8_t *record) {
  for (const RecordField &field : kind.fields) {
    // Computed sizes go out as comment lines: ReadManifest refuses them as keys, and this way the
    // written manifest can be read back.
    if (field.type == FieldType::Text)
      out << "  " << field.name << " = " << EscapeText(TextField(record, field)) << '\n';
    else if (field.computed)
      out << "  # " << field.name << " = " << NumberField(record, field) << " (from the image)\n";
    else
      out << "  " << field.name << " = " << NumberField(record, field) << '\n';
  }
}

void WriteImage(std::ostringstream &out, const char *key, const std::vector<uint8_t> &image,
                const char *kind, int unit, const char *suffix) {
  // A missing image gets no line, and on reading its vector then simply stays empty.
  if (!image.empty()) out << "  " << key << " = " << ImageFileName(kind, unit, suffix) << '\n';
}

}  // namespace

std::string ImageFileName(const char *kind, int unit, const char *image) {
  return std::string(kind) + std::to_string(unit) + "." + image;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Trim would strip a blank at either end of a value, so such a blank is written in
    // hexadecimal: " a b" becomes "\x20a b", with the inner blank left alone.
    bool edge = (i == 0 || i + 1 == text.size()) && (c == ' ' || c == '\t');
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      // A raw line break would split the value over two manifest lines.
      out += "\\n";
    } else if (c == '\t' && !edge) {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F || edge) {
      char hex[8];
      // Two digits are always written, so a following character that looks like a digit is not
      // drawn in: byte 1 and then "2" give "\x012", which reads back as the same two bytes.
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// When false is returned, out holds the part decoded before the bad escape.
bool UnescapeText(std::string_view text, std::string &out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        // i stands on the x and both digits must exist: in "\x4" i is 1 and the size 3, so the
        // escape is refused.
        if (i + 2 >= text.size()) return false;
        auto hex = [](char c) {
          return c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : -1;
        };
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "\x41" gives 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(hi * 16 + lo);
        // This stops on the second digit; the loop's own step moves past it.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string ManifestText(const SetDescription &set) {
  std::ostringstream out;
  out << "# zento-set manifest\n"
      << "set\n"
      << "  name = " << EscapeText(set.name) << '\n'
      << "  description = " << EscapeText(set.description) << '\n'
      << "  endByte = " << (set.endByte ? "yes" : "no") << '\n';
  for (size_t n = 0; n < set.parameterizerUnits.size(); ++n) {
    const auto &unit = set.parameterizerUnits[n];
    out << "\nparameterizer\n";
    // The fields are read from the raw record at the table's offsets, so the table and the record
    // must be of the same unit kind.
    WriteFields(out, ParameterizerRecordKind(), reinterpret_cast<const uint8_t *>(&unit.record));
    WriteImage(out, "plpImage", unit.plpImage, "parameterizer", static_cast<int>(n), "plp");
    WriteImage(out, "sdImage", unit.sdImage, "parameterizer", static_cast<int>(n), "sd");
  }
  for (size_t n = 0; n < set.labelerUnits.size(); ++n) {
    const auto &unit = set.labelerUnits[n];
    out << "\nlabeler\n";
    WriteFields(out, LabelerRecordKind(), reinterpret_cast<const uint8_t *>(&unit.record));
    WriteImage(out, "image", unit.image, "labeler", static_cast<int>(n), "image");
  }
  for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
    const auto &unit = set.decoderUnits[n];
    out << "\ndecoder\n";
    WriteFields(out, DecoderRecordKind(), reinterpret_cast<const uint8_t *>(&unit.record));
    WriteImage(out, "network", unit.network, "decoder", static_cast<int>(n), "network");
    WriteImage(out, "bigram", unit.bigram, "decoder", static_cast<int>(n), "bigram");
    WriteImage(out, "trigram", unit.trigram, "decoder", static_cast<int>(n), "trigram");
  }
  return out.str();
}

SetDescription ReadManifest(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("Cannot open manifest " + path + ": " + strerror(errno));
  std::string folder;
  // The slash is kept, so "sets/a.txt" gives "sets/". A path without a slash leaves folder empty
  // and image names relative to the working directory.
  if (size_t slash = path.rfind('/'); slash != std::string::npos)
    folder = path.substr(0, slash + 1);

  SetDescription set;
  enum class Section { None, Set, Parameterizer, Labeler, Decoder } section = Section::None;
  bool seenSet = false;
  // Cleared at each section line, so a key may return in the next unit but not within one.
  std::set<std::string> keys;  // of the current section
  std::string line;
  int number = 0;
  // This never returns, and the code below counts on that: after a failed check it goes on without
  // an else or a return. number is captured by reference, so the message names the current line.
  auto fail = [&](const std::string &what) {
    throw ToolError(path + ":" + std::to_string(number) + ": " + what);
  };
  // An absolute file name is used as it is; any other is put after the manifest's folder.
  auto image = [&](std::string_view value, std::vector<uint8_t> &into) {
    std::string file(value);
    if (file.empty()) fail("no file named");
    if (file[0] != '/') file = folder + file;
    std::string problem;
    into = ReadFile(file, problem);
    if (!problem.empty()) fail("cannot read image file " + file + ": " + problem);
  };

  while (std::getline(in, line)) {
    ++number;
    std::string_view text = Trim(line);
    // A comment must fill its own line; a # after a value belongs to the value.
    if (text.empty() || text[0] == '#') continue;
    // The first equals sign splits the line, so "name = a=b" has the value "a=b". A line with none
    // is a section heading.
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      keys.clear();
      if (text == "set") {
        // The set section may stand anywhere among the units, but only once.
        if (seenSet) fail("second set section");
        seenSet = true;
        section = Section::Set;
      } else if (text == "parameterizer") {
        // Units already stored of a later kind show that the order is broken, so no separate state
        // is needed.
        if (!set.labelerUnits.empty() || !set.decoderUnits.empty())
          fail("parameterizer units come before labeler and decoder units");
        section = Section::Parameterizer;
        set.parameterizerUnits.emplace_back();
      } else if (text == "labeler") {
        if (!set.decoderUnits.empty()) fail("labeler units come before decoder units");
        section = Section::Labeler;
        set.labelerUnits.emplace_back();
      } else if (text == "decoder") {
        section = Section::Decoder;
        set.decoderUnits.emplace_back();
      } else {
        fail("unknown section '" + std::string(text) +
             "' (set, parameterizer, labeler or decoder)");
      }
      continue;
    }
    std::string key(Trim(text.substr(0, equals)));
    // value points into line and is valid only until the next getline.
    std::string_view value = Trim(text.substr(equals + 1));
    if (section == Section::None) fail("'" + key + "' before the first section");
    if (!keys.insert(key).second) fail("'" + key + "' given twice");

    if (section == Section::Set) {
      std::string unescaped;
      if (key == "name" || key == "description") {
        if (!UnescapeText(value, unescaped)) fail("bad escape in " + key);
        // The limit counts bytes after unescaping: "\x20" takes four characters in the manifest
        // but counts as one.
        size_t limit = key == "name" ? 31 : 1023;
        if (unescaped.size() > limit)
          fail(key + " longer than " + std::to_string(limit) + " bytes");
        (key == "name" ? set.name : set.description) = unescaped;
      } else if (key == "endByte") {
        if (value == "yes")
          set.endByte = true;
        else if (value == "no")
          set.endByte = false;
        else
          fail("endByte is yes or no");
      } else {
        fail("unknown key '" + key + "' (name, description, endByte)");
      }
      continue;
    }

    // Image keys are handled within each branch and skip the rest. Any other key falls through to
    // the shared code below, with kind and record set to a matching pair. back() has a unit to
    // return because the section line appended one.
    const RecordKind *kind = nullptr;
    uint8_t *record = nullptr;
    if (section == Section::Parameterizer) {
      auto &unit = set.parameterizerUnits.back();
      if (key == "plpImage") {
        image(value, unit.plpImage);
        continue;
      }
      if (key == "sdImage") {
        image(value, unit.sdImage);
        continue;
      }
      kind = &ParameterizerRecordKind();
      record = reinterpret_cast<uint8_t *>(&unit.record);
    } else if (section == Section::Labeler) {
      auto &unit = set.labelerUnits.back();
      if (key == "image") {
        image(value, unit.image);
        continue;
      }
      kind = &LabelerRecordKind();
      record = reinterpret_cast<uint8_t *>(&unit.record);
    } else {
      auto &unit = set.decoderUnits.back();
      if (key == "network") {
        image(value, unit.network);
        continue;
      }
      if (key == "bigram") {
        image(value, unit.bigram);
        continue;
      }
      if (key == "trigram") {
        image(value, unit.trigram);
        continue;
      }
      kind = &DecoderRecordKind();
      record = reinterpret_cast<uint8_t *>(&unit.record);
    }
    const RecordField *field = FindField(*kind, key);
    if (field == nullptr) fail("unknown field '" + key + "' of a " + kind->name + " record");
    // A size typed by hand could disagree with the image that is loaded.
    if (field->computed) fail(key + " is computed from the image file");
    std::string stored;
    // Only text fields carry escapes; numbers go to SetField as written.
    if (field->type == FieldType::Text) {
      if (!UnescapeText(value, stored)) fail("bad escape in " + key);
    } else {
      stored = value;
    }
    std::string problem = SetField(record, *field, stored);
    if (!problem.empty()) fail(key + ": " + problem);
  }
  // getline stops at the end of the file as well as on an error, and only bad() tells a real read
  // failure.
  if (in.bad()) throw ToolError("Cannot read manifest " + path);
  return set;
}

}  // namespace zento
