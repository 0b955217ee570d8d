/*
 * Builds the text, lattice and Graphviz forms of a word graph, each as one string. Text, Slf and
 * Dot take the same path: header fields first, then a line per node, then a line per arc. Frame
 * numbers become seconds through secondsPerFrame, and word indices become text through Word.
 * Nothing is kept between calls. The caller must set input.graph, as it is dereferenced without a
 * test.
 */
#include "GraphFormatter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zento {

namespace {

// The format must take exactly one double. A result longer than 63 characters is cut to fit the
// buffer.
std::string Number(double value, const char *format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A text field of the graph, which may fill its 256 bytes.
std::string Field(const char *text) { return std::string(text, strnlen(text, 256)); }

// Turns base 10 logarithms into natural ones: a score of -2 is written to the lattice as -4.6052.
const double kLn10 = std::log(10.0);

}  // namespace

// The index is checked against the vocabulary before it is used, because the graph and the set
// come from separate files. An index out of range, or an entry with null or empty text, falls back
// to the number: 7 gives #7.
std::string GraphFormatter::Word(const Input &input, int32_t word) {
  if (word >= 0 && word < input.vocabularySize && input.vocabulary != nullptr &&
      input.vocabulary[word].first != nullptr && input.vocabulary[word].first[0] != '\0') {
    return input.vocabulary[word].first;
  }
  return "#" + std::to_string(word);
}

// A quote inside a word does not force quoting, so don't stays bare, while a\b becomes "a\\b". The
// empty test comes first so that text[0] is only looked at when there is a character.
std::string GraphFormatter::SlfValue(const std::string &text) {
  bool quote = text.empty() || text[0] == '"' || text[0] == '\'';
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\') quote = true;
  }
  if (!quote) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A line break becomes the two characters \n, which Graphviz draws as a new line in the label.
// Other backslashes are doubled, so callers pass plain text and must not escape it beforehand.
std::string GraphFormatter::DotString(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string GraphFormatter::Text(const Input &input) {
  const WordGraph &g = *input.graph;
  std::string text = "name\t" + Field(g.name) + "\n";
  text += "text2\t" + Field(g.text2) + "\ntext3\t" + Field(g.text3) + "\ntext4\t" + Field(g.text4) +
          "\n";
  text += "language model weight\t" + Number(g.languageModelWeight, "%.9g") + "\n";
  text += "insertion penalty\t" + Number(g.insertionPenalty, "%.9g") + "\n";
  text += "slots\t" + std::to_string(g.slots) + "\n";
  text += "nodes\t" + std::to_string(g.nodeCount) + "\n";
  text += "arcs\t" + std::to_string(g.arcCount) + "\n";
  text += "arc order\t" + std::to_string(g.arcOrder) + "\n";
  for (uint32_t n = 0; n < g.nodeCount; n++) {
    text += "node\t" + std::to_string(n) + "\t" + std::to_string(g.nodeFrames[n]) + "\t" +
            Number(g.nodeFrames[n] * input.secondsPerFrame, "%.3f") + "\n";
  }
  for (uint32_t i = 0; i < g.arcCount; i++) {
    const WordGraphArc &a = g.arcs[i];
    // The null arc is tested before Word is called, which would show it as #-1.
    text += "arc\t" + std::to_string(i) + "\t" + std::to_string(a.startNode) + "\t" +
            std::to_string(a.endNode) + "\t" + (a.word < 0 ? "-" : Word(input, a.word)) + "\t" +
            Number(a.score, "%.6g") + "\t" + Number(a.weight, "%.6g") + "\n";
  }
  if (input.rescored) {
    text += "words\t";
    bool first = true;
    for (const int32_t w : input.words) {
      // Null arcs on the best path have no text; the flag rather than the position decides on the
      // space, so -1, 5, 7 gives two words with one space between them.
      if (w < 0) continue;
      text += (first ? "" : " ") + Word(input, w);
      first = false;
    }
    text += "\n";
  }
  return text;
}

std::string GraphFormatter::Slf(const Input &input) {
  const WordGraph &g = *input.graph;
  std::string text = "VERSION=1.0\n";
  text += "UTTERANCE=" + SlfValue(Field(g.name)) + "\n";
  text += "lmscale=" + Number(g.languageModelWeight, "%.6g") +
          " wdpenalty=" + Number(g.insertionPenalty * kLn10, "%.6g") + "\n";
  text += "N=" + std::to_string(g.nodeCount) + " L=" + std::to_string(g.arcCount) + "\n";
  for (uint32_t n = 0; n < g.nodeCount; n++) {
    text += "I=" + std::to_string(n) +
            " t=" + Number(g.nodeFrames[n] * input.secondsPerFrame, "%.2f") + "\n";
  }
  for (uint32_t i = 0; i < g.arcCount; i++) {
    const WordGraphArc &a = g.arcs[i];
    // Index 0 is written as the sentence boundary whatever the vocabulary calls it, so the lattice
    // reads the same with and without a set.
    const std::string word = a.word < 0 ? "!NULL" : a.word == 0 ? "<s>" : Word(input, a.word);
    text += "J=" + std::to_string(i) + " S=" + std::to_string(a.startNode) +
            " E=" + std::to_string(a.endNode) + " W=" + SlfValue(word) +
            " a=" + Number(a.score * kLn10, "%.4f") + " l=0.0";
    if (input.posteriors) text += " p=" + Number(a.weight, "%.6g");
    text += "\n";
  }
  return text;
}

std::string GraphFormatter::Dot(const Input &input) {
  const WordGraph &g = *input.graph;
  std::string text = "digraph " + DotString(Field(g.name)) + " {\n";
  text += "  rankdir=LR;\n  node [shape=circle, fontsize=10];\n  edge [fontsize=10];\n";
  for (uint32_t n = 0; n < g.nodeCount; n++) {
    text += "  n" + std::to_string(n) + " [label=" +
            DotString(std::to_string(n) + "\n" +
                      Number(g.nodeFrames[n] * input.secondsPerFrame, "%.2f") + " s") +
            "];\n";
  }
  for (uint32_t i = 0; i < g.arcCount; i++) {
    const WordGraphArc &a = g.arcs[i];
    // The line break stays raw here and is escaped once, by DotString below.
    std::string label = (a.word < 0 ? "-" : Word(input, a.word)) + "\n" + Number(a.score, "%.1f");
    if (input.posteriors) label += " p=" + Number(a.weight, "%.3f");
    text += "  n" + std::to_string(a.startNode) + " -> n" + std::to_string(a.endNode) +
            " [label=" + DotString(label) + (a.word < 0 ? ", style=dashed" : "") + "];\n";
  }
  return text + "}\n";
}

}  // namespace zento
