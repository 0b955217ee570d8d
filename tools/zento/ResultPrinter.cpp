#include "ResultPrinter.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "Console.h"

namespace zento {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string &text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = at(i);
  size_t length;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; k++) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string Number(double value, const char *format) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ResultPrinter::ResultPrinter(std::vector<Vocabulary> vocabularies, double secondsPerFrame,
                             bool json, bool partial)
    : vocabularies_(std::move(vocabularies)),
      secondsPerFrame_(secondsPerFrame),
      json_(json),
      partial_(partial) {}

std::string ResultPrinter::TypeName(uint16_t type) {
  switch (type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) {
    case ZENTO_RESULT_PARTIAL:
      return "partial";
    case ZENTO_RESULT_END_OF_INPUT:
      return "end-of-input";
    case ZENTO_RESULT_UNIT_CHANGE:
      return "unit-change";
    case ZENTO_RESULT_BREAK:
      return "result-break";
    case ZENTO_RESULT_SILENCE_BREAK:
      return "silence-break";
    default:
      return "type-" + std::to_string(type & ~ZENTO_RESULT_SAME_AS_PREVIOUS);
  }
}

std::string ResultPrinter::JsonString(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length > 0) {
        out.append(text, i, length);
        i += length;
        continue;
      }
    }
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x80) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i++;
  }
  return out + "\"";
}

std::string ResultPrinter::WordText(int32_t unit, uint32_t word) const {
  if (unit >= 0 && static_cast<size_t>(unit) < vocabularies_.size()) {
    const Vocabulary &v = vocabularies_[unit];
    if (word < static_cast<uint32_t>(v.count) && v.words[word].first != nullptr) {
      return v.words[word].first;
    }
  }
  // A word the vocabulary list of the set does not hold.
  return "#" + std::to_string(word);
}

std::string ResultPrinter::Seconds(uint32_t frame) const {
  return Number(frame * secondsPerFrame_, "%.3f");
}

std::string ResultPrinter::TextLine(const ResultRecord &record,
                                    const std::vector<ResultWord> &words) const {
  const uint32_t start = words.empty() ? record.frame : words.front().startFrame;
  const uint32_t end = words.empty() ? record.frame : words.back().endFrame;
  std::string line = std::string(record.name) + "\t" + Seconds(start) + "\t" + Seconds(end) + "\t";
  for (size_t i = 0; i < words.size(); i++) {
    if (i > 0) line += ' ';
    line += WordText(record.unit, words[i].word);
  }
  return line;
}

std::string ResultPrinter::JsonLine(const ResultRecord &record,
                                    const std::vector<ResultWord> &words) const {
  std::string line = "{\"file\":" + JsonString(record.name) +
                     ",\"type\":" + JsonString(TypeName(record.type)) + ",\"sameAsPrevious\":" +
                     ((record.type & ZENTO_RESULT_SAME_AS_PREVIOUS) != 0 ? "true" : "false") +
                     ",\"unit\":" + std::to_string(record.unit) +
                     ",\"frame\":" + std::to_string(record.frame) +
                     ",\"posteriors\":" + (record.posteriors ? "true" : "false") + ",\"words\":[";
  for (size_t i = 0; i < words.size(); i++) {
    const ResultWord &w = words[i];
    if (i > 0) line += ',';
    line += "{\"word\":" + JsonString(WordText(record.unit, w.word)) +
            ",\"index\":" + std::to_string(w.word) +
            ",\"startFrame\":" + std::to_string(w.startFrame) +
            ",\"endFrame\":" + std::to_string(w.endFrame) + ",\"start\":" + Seconds(w.startFrame) +
            ",\"end\":" + Seconds(w.endFrame) + ",\"score\":" + Number(w.score, "%.9g") + "}";
  }
  return line + "]}";
}

void ResultPrinter::OnResult(const ResultRecord &record) {
  const int32_t count = record.words != nullptr && record.wordCount > 0 ? record.wordCount : 0;
  if ((record.type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_PARTIAL) {
    const size_t from = record.firstWordIndex > 0 ? static_cast<size_t>(record.firstWordIndex) : 0;
    if (from < hypothesis_.size()) hypothesis_.resize(from);
    hypothesis_.insert(hypothesis_.end(), record.words, record.words + count);
    if (!partial_ || (record.type & ZENTO_RESULT_SAME_AS_PREVIOUS) != 0) return;
    if (json_) {
      Console::Out(JsonLine(record, hypothesis_));
    } else {
      Console::Err("partial\t" + TextLine(record, hypothesis_));
    }
    return;
  }
  hypothesis_.clear();
  const std::vector<ResultWord> words(record.words, record.words + count);
  Console::Out(json_ ? JsonLine(record, words) : TextLine(record, words));
}

}  // namespace zento
