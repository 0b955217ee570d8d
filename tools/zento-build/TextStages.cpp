/*
 * Turns text corpora and ARPA models into ranked word lists and phone-spelled sentences, with the
 * pronunciation table deciding which words can be used. Both vocabulary functions fill a map from
 * word to score, counts in one and log probabilities in the other, and pass it to one helper that
 * filters, ranks and cuts. The phone text is built line by line with its own tallies. Nothing is
 * kept between calls.
 */
#include "TextStages.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "engine/Exception.h"

namespace zento::build {

namespace {

// The size test has to come first, since front() and back() are undefined on an empty string.
bool Bracketed(const std::string &token) {
  return token.size() >= 2 && token.front() == '<' && token.back() == '>';
}

std::vector<std::string> MostFrequent(const std::unordered_map<std::string, double> &scores,
                                      const PronunciationTable &lexicon, uint32_t size) {
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto &[word, score] : scores) {
    // The score is negated so that one ascending sort gives the highest score first and equal
    // scores in byte order of the word: counts a 3, c 5, b 3 sort as (-5, c), (-3, a), (-3, b).
    if (!Bracketed(word) && lexicon.Find(word) != nullptr) ranked.emplace_back(-score, word);
  }
  std::sort(ranked.begin(), ranked.end());
  // Cut after filtering, so words without a pronunciation take no place in the list.
  if (size != 0 && ranked.size() > size) ranked.resize(size);
  std::vector<std::string> words;
  for (auto &r : ranked) words.push_back(std::move(r.second));
  return words;
}

}  // namespace

std::vector<std::string> TextStages::VocabularyFromText(const std::string &textPath,
                                                        const PronunciationTable &lexicon,
                                                        uint32_t size) {
  std::ifstream in(textPath);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + textPath);
  std::unordered_map<std::string, double> counts;
  std::string word;
  while (in >> word) counts[word] += 1;
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + textPath);
  return MostFrequent(counts, lexicon, size);
}

std::vector<std::string> TextStages::VocabularyFromArpa(const std::string &arpaPath,
                                                        const PronunciationTable &lexicon,
                                                        uint32_t size) {
  std::ifstream in(arpaPath);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + arpaPath);
  std::unordered_map<std::string, double> probabilities;
  std::string line;
  bool unigrams = false;
  while (std::getline(in, line)) {
    // A carriage return left on the line would make the exact header comparison below fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "\\1-grams:") {
      unigrams = true;
      continue;
    }
    if (!unigrams) continue;
    // The next section header ends the unigrams. Reading on would take the bigram "-0.5 the cat"
    // as the word "the" and overwrite its unigram score.
    if (!line.empty() && line[0] == '\\') break;
    std::istringstream fields(line);
    double logProbability;
    std::string word;
    // A back-off weight after the word is ignored; blank lines fail the extraction and add
    // nothing.
    if (fields >> logProbability >> word) probabilities[word] = logProbability;
  }
  if (probabilities.empty()) ZENTO_RAISE(Tools, arpaPath + ": no unigrams");
  return MostFrequent(probabilities, lexicon, size);
}

std::string TextStages::PhoneText(const std::string &textPath, const PronunciationTable &lexicon,
                                  uint64_t maxSentences, PhoneTextReport *report) {
  std::ifstream in(textPath);
  if (!in) ZENTO_RAISE(Tools, "cannot read " + textPath);
  PhoneTextReport r;
  std::string out, line, spelled;
  // The limit counts sentences written to the output, so lines left out do not use it up.
  while ((maxSentences == 0 || r.sentences < maxSentences) && std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    spelled.clear();
    uint64_t phoneCount = 0;
    bool complete = true, any = false;
    while (complete && words >> word) {
      const std::string noise = "~";
      const std::string *phones = word == "<noise>" ? &noise : lexicon.Find(word);
      if (phones == nullptr) {
        complete = false;
        break;
      }
      // Each character of a pronunciation is one phone: "h@lo" becomes "h @ l o" and counts 4.
      for (char c : *phones) {
        if (!spelled.empty()) spelled += ' ';
        spelled += c;
        ++phoneCount;
      }
      any = true;
    }
    if (!any) continue;
    if (!complete) {
      ++r.skipped;
      continue;
    }
    out += spelled;
    out += '\n';
    ++r.sentences;
    r.phones += phoneCount;
  }
  if (in.bad()) ZENTO_RAISE(Tools, "cannot read " + textPath);
  // Reached only on success; a raised exception leaves the caller's report untouched.
  if (report != nullptr) *report = r;
  return out;
}

}  // namespace zento::build
