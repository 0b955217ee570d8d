// The text of a word graph for "zento graph", in one of three forms.
//
// text: "name", "text2".."text4", "language model weight", "insertion
//   penalty", "slots", "nodes", "arcs" and "arc order" lines (NAME TAB
//   VALUE), then one line per node, node TAB INDEX TAB FRAME TAB SECONDS,
//   and one per arc, arc TAB INDEX TAB START TAB END TAB WORD TAB SCORE
//   TAB WEIGHT (a null arc's word is shown as "-"), then, when the graph
//   was rescored, words TAB the best path's words.
// slf: an HTK standard lattice (VERSION=1.0, UTTERANCE, lmscale,
//   wdpenalty, N= L=), nodes I= t= (seconds), links J= S= E= W= a= l=, the
//   word on the link as HVite writes its lattices; a null arc is !NULL,
//   the sentence boundary <s>; the scores are natural logarithms (a= the
//   arc's acoustic score, wdpenalty the graph's insertion penalty, both
//   times ln 10; l= 0, the graph holding no language model scores); with
//   posteriors every link also carries p= (its posterior).
// dot: a Graphviz digraph from left to right, a node per graph node
//   labelled with its number and time, an edge per arc labelled with its
//   word and score (and posterior).
//
// Words are the texts of the vocabulary when one is given, else #INDEX.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zento.h"

namespace zento {

class GraphFormatter {
 public:
  struct Input {
    const WordGraph *graph = nullptr;
    const WordPair *vocabulary = nullptr;  // may be null
    int32_t vocabularySize = 0;
    double secondsPerFrame = 0.01;
    bool posteriors = false;  // the arc weights are posteriors
    // The best path after rescoring (vocabulary indices; -1 for a null
    // arc); shown when rescored is true.
    bool rescored = false;
    std::vector<int32_t> words;
  };

  static std::string Text(const Input &input);
  static std::string Slf(const Input &input);
  static std::string Dot(const Input &input);

  // The text of a word: the vocabulary's, else #INDEX.
  static std::string Word(const Input &input, int32_t word);
  // A word as an SLF field value: quoted (with backslash escapes) when it
  // is empty, starts with a quote or holds white space or a backslash.
  static std::string SlfValue(const std::string &text);
  // A Graphviz string literal.
  static std::string DotString(const std::string &text);
};

}  // namespace zento
