/*
 * Turns recognition results into the text of one output stream. Begin supplies what the stream
 * opens with and belongs before the first Final, which picks the builder for the format chosen at
 * construction. Times are computed from frame numbers times secondsPerFrame_, and numbers that are
 * not finite come out as null. Alternatives appear only in text and JSON. The cue counter is the
 * only state that changes between calls, so each subtitle stream needs its own formatter.
 */
#include "ResultFormatter.h"

#include <cmath>
#include <cstdio>

namespace zento {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string &text, size_t i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = at(i);
  size_t length;
  // Bounds for the second byte only; later bytes may take the whole range 0x80 to 0xBF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
    // encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Likewise, 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F to stay
    // within U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a sequence cut off by the end of the text
  // counts as malformed.
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; k++) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string Number(double value, const char *format) {
  // JSON has no literal for NaN or infinity, and callers insert this text unquoted.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool NonSpeech(const std::string &word) {
  // The size test keeps front() and back() off an empty string.
  return word.size() >= 2 && word.front() == '<' && word.back() == '>';
}

}  // namespace

ResultFormatter::ResultFormatter(RecogniseOptions::Format format, double secondsPerFrame)
    : format_(format), secondsPerFrame_(secondsPerFrame) {}

std::string ResultFormatter::JsonString(const std::string &text) {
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
    // Holds a backslash, u, four digits and the terminating zero, seven bytes in all.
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

std::string ResultFormatter::BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot is not taken for an extension: "a/b.c.wav" gives "b.c", but ".wav" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "-" : name;
}

std::string ResultFormatter::Seconds(uint32_t frame) const {
  return Number(frame * secondsPerFrame_, "%.3f");
}

std::string ResultFormatter::Begin() const {
  return format_ == RecogniseOptions::Format::Vtt ? "WEBVTT\n\n" : "";
}

std::string ResultFormatter::TextLine(const Result &result) const {
  const uint32_t start = result.words.empty() ? result.frame : result.words.front().startFrame;
  const uint32_t end = result.words.empty() ? result.frame : result.words.back().endFrame;
  std::string line = result.file + "\t" + Seconds(start) + "\t" + Seconds(end) + "\t";
  for (size_t i = 0; i < result.words.size(); i++) {
    if (i > 0) line += ' ';
    line += result.words[i].text;
  }
  return line;
}

std::string ResultFormatter::JsonLine(const Result &result) const {
  std::string line =
      "{\"file\":" + JsonString(result.file) + ",\"type\":" + JsonString(result.type) +
      ",\"sameAsPrevious\":" + (result.sameAsPrevious ? "true" : "false") +
      ",\"unit\":" + std::to_string(result.unit) + ",\"frame\":" + std::to_string(result.frame) +
      ",\"posteriors\":" + (result.posteriors ? "true" : "false") + ",\"words\":[";
  for (size_t i = 0; i < result.words.size(); i++) {
    const Word &w = result.words[i];
    if (i > 0) line += ',';
    line += "{\"word\":" + JsonString(w.text) + ",\"index\":" + std::to_string(w.index) +
            ",\"startFrame\":" + std::to_string(w.startFrame) +
            ",\"endFrame\":" + std::to_string(w.endFrame) + ",\"start\":" + Seconds(w.startFrame) +
            ",\"end\":" + Seconds(w.endFrame) + ",\"confidence\":" + Number(w.confidence, "%.9g") +
            "}";
  }
  line += ']';
  // The key is left out altogether, not written as an empty array, when there are no alternatives.
  if (!result.alternatives.empty()) {
    line += ",\"nbest\":[";
    for (size_t i = 0; i < result.alternatives.size(); i++) {
      const Alternative &a = result.alternatives[i];
      line += std::string(i > 0 ? "," : "") + "{\"probability\":" + Number(a.probability, "%.9g") +
              ",\"words\":[";
      for (size_t j = 0; j < a.words.size(); j++) {
        line += (j > 0 ? "," : "") + JsonString(a.words[j]);
      }
      line += "]}";
    }
    line += ']';
  }
  return line + "}";
}

std::string ResultFormatter::NBestLines(const Result &result) const {
  std::string text;
  for (size_t i = 0; i < result.alternatives.size(); i++) {
    const Alternative &a = result.alternatives[i];
    // The rank is just the position in the vector, so the caller must supply the alternatives most
    // probable first.
    text += "nbest\t" + result.file + "\t" + std::to_string(i + 1) + "\t" +
            Number(a.probability, "%.6g") + "\t";
    for (size_t j = 0; j < a.words.size(); j++) text += (j > 0 ? " " : "") + a.words[j];
    text += "\n";
  }
  return text;
}

std::string ResultFormatter::Ctm(const Result &result) const {
  std::string text;
  const std::string file = BaseName(result.file);
  for (const Word &w : result.words) {
    if (NonSpeech(w.text)) continue;
    const double start = w.startFrame * secondsPerFrame_;
    // The subtraction is unsigned, so endFrame must not be below startFrame. With 0.01 seconds per
    // frame, frames 120 to 150 give start 1.200 and duration 0.300.
    const double duration = (w.endFrame - w.startFrame) * secondsPerFrame_;
    text += file + " 1 " + Number(start, "%.3f") + " " + Number(duration, "%.3f") + " " + w.text +
            " " + Number(w.confidence, "%.4f") + "\n";
  }
  return text;
}

std::string ResultFormatter::Timestamp(uint32_t frame) const {
  // Rounding to whole milliseconds before splitting lets a carry reach seconds and minutes:
  // 59.9996 s becomes 00:01:00 with 000, never a 60 in the seconds field. 3723.5 s gives 01:02:03
  // and 500.
  const long long milliseconds = std::llround(frame * secondsPerFrame_ * 1000.0);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", milliseconds / 3600000,
                milliseconds / 60000 % 60, milliseconds / 1000 % 60,
                format_ == RecogniseOptions::Format::Srt ? ',' : '.', milliseconds % 1000);
  return text;
}

std::string ResultFormatter::Subtitles(const Result &result) {
  std::string text;
  // Points into result.words, which stays unchanged during the call.
  std::vector<const Word *> cue;
  size_t characters = 0;
  const auto flush = [&]() {
    // Makes the closing flush harmless, and uses up no cue number, when a result has no words to
    // show.
    if (cue.empty()) return;
    cues_++;
    if (format_ == RecogniseOptions::Format::Srt) text += std::to_string(cues_) + "\n";
    text += Timestamp(cue.front()->startFrame) + " --> " + Timestamp(cue.back()->endFrame) + "\n";
    for (size_t i = 0; i < cue.size(); i++) text += (i > 0 ? " " : "") + cue[i]->text;
    // The empty line ends the cue in both subtitle formats.
    text += "\n\n";
    cue.clear();
    characters = 0;
  };
  for (const Word &w : result.words) {
    if (NonSpeech(w.text)) continue;
    // The first word is taken without a check, so a cue of one word may exceed either limit.
    if (!cue.empty()) {
      const double seconds = (w.endFrame - cue.front()->startFrame) * secondsPerFrame_;
      // Time runs from the cue's first start to this word's end, pauses included. Length is in
      // bytes, plus one for the joining space: at 38, a word of 3 makes 42 and stays, while one of
      // 4 makes 43 and opens a new cue.
      if (seconds > kCueSeconds || characters + 1 + w.text.size() > kCueCharacters) flush();
    }
    // Has to follow the possible flush and precede push_back, because cue.empty() decides whether
    // a space is counted.
    characters += (cue.empty() ? 0 : 1) + w.text.size();
    cue.push_back(&w);
  }
  // Writes the remaining words, so a cue never spans two results.
  flush();
  return text;
}

std::string ResultFormatter::Final(const Result &result) {
  switch (format_) {
    case RecogniseOptions::Format::Text:
      return TextLine(result) + "\n" + NBestLines(result);
    case RecogniseOptions::Format::Json:
      return JsonLine(result) + "\n";
    case RecogniseOptions::Format::Ctm:
      return Ctm(result);
    case RecogniseOptions::Format::Srt:
    case RecogniseOptions::Format::Vtt:
      return Subtitles(result);
  }
  return "";
}

}  // namespace zento
