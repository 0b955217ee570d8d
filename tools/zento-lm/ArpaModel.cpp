/*
 * Reads an ARPA file into arrays per order, answers back-off queries from them and writes them out
 * sorted by key. Within an order, keys, probabilities and back-off weights are parallel arrays,
 * and the index maps a key to its position in them. Read works in two stages: the data section
 * fixes the model's order and the expected counts, then the n-gram sections fill the arrays
 * through Set. The unigram section has to come first, because a longer n-gram is kept only if all
 * its words already have unigrams.
 */
#include "zento-lm/ArpaModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "engine/Exception.h"
#include "zento-lm/NgramKey.h"

namespace zento {

namespace {

[[noreturn]] void Malformed(uint64_t line, const std::string &what) {
  ZENTO_RAISE(Tools, "ARPA file, line " + std::to_string(line) + ": " + what);
}

// Splits line at blanks and tabs.
void Split(const std::string &line, std::vector<std::string> &fields) {
  fields.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    // A field has at least one character, which lets Read look at f[0][0]; '\r' counts as a blank,
    // so files with CRLF line ends read the same.
    if (j > i) fields.emplace_back(line, i, j - i);
    i = j;
  }
}

bool Number(const std::string &text, float *value) {
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole field must be a number: strtod would stop quietly at the x of 1.5x.
  if (end == text.c_str() || *end != '\0') return false;
  if (std::isinf(v) && v < 0) v = -99.0;
  if (!std::isfinite(v)) return false;
  *value = static_cast<float>(v);
  return true;
}

}  // namespace

ArpaModel::ArpaModel(int order) : order_(order) {
  if (order < 1 || order > 3) ZENTO_RAISE_VALUE(Tools, "N-gram order must be 1 to 3 (", order);
  grams_.resize(static_cast<size_t>(order));
}

size_t ArpaModel::TotalCount() const {
  size_t total = 0;
  for (int n = 1; n <= order_; ++n) total += Count(n);
  return total;
}

void ArpaModel::Set(int n, uint64_t key, float logProbability, float backoff) {
  Order &o = grams_[n - 1];
  const uint32_t position = o.index.Find(key);
  if (position == KeyTable::kMissing) {
    // The size before the pushes is the position the new entry takes, so the index has to be set
    // first.
    o.index[key] = static_cast<uint32_t>(o.keys.size());
    o.keys.push_back(key);
    o.logProbability.push_back(logProbability);
    o.backoff.push_back(backoff);
    return;
  }
  // A key already present keeps its position and only its values change.
  o.logProbability[position] = logProbability;
  o.backoff[position] = backoff;
}

bool ArpaModel::HasWord(uint32_t w) const { return Find(1, NgramKey(w)) != KeyTable::kMissing; }

double ArpaModel::Backoff(int n, uint64_t key) const {
  if (n > order_) return 0.0;
  const uint32_t i = Find(n, key);
  return i == KeyTable::kMissing ? 0.0 : grams_[n - 1].backoff[i];
}

// For order 3, context a b and word c, this tries a b c, then b c, then c. If a b c is absent, the
// weight of a b is -0.3 and b c has -1.2, the result is -1.5.
double ArpaModel::LogProbability(const uint32_t *context, size_t length, uint32_t w) const {
  // An order 3 model uses at most two context words. With length 0 the loop does not run, so
  // context may then be null.
  const size_t used = std::min<size_t>(length, static_cast<size_t>(order_ - 1));
  const uint32_t *h = context + (length - used);
  // From the longest context down: an n-gram found ends the search, a
  // context without it adds its back-off weight.
  double backoff = 0.0;
  for (size_t k = used; k > 0; --k) {
    const uint32_t *c = h + (used - k);
    uint64_t key = k == 2 ? NgramKey(c[0], c[1], w) : NgramKey(c[0], w);
    const int n = static_cast<int>(k) + 1;
    const uint32_t i = Find(n, key);
    if (i != KeyTable::kMissing) return grams_[n - 1].logProbability[i] + backoff;
    backoff += Backoff(n - 1, NgramContext(key));
  }
  const uint32_t i = Find(1, NgramKey(w));
  if (i == KeyTable::kMissing) ZENTO_RAISE(Tools, "Word outside the model: " + vocabulary_.Name(w));
  return grams_[0].logProbability[i] + backoff;
}

ArpaModel ArpaModel::Read(std::istream &in, ReadReport *report) {
  ReadReport local;
  ReadReport &r = report != nullptr ? *report : local;
  // A report object used for an earlier read starts again from zero.
  r = ReadReport{};
  std::string line;
  uint64_t number = 0;
  bool data = false;
  std::vector<uint64_t> declared;
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> f;
    Split(line, f);
    if (f.empty()) continue;
    if (!data) {
      data = f[0] == "\\data\\";
      continue;
    }
    if (f[0] != "ngram") {
      if (f[0][0] == '\\') break;
      Malformed(number, "expected \"ngram N=count\"");
    }
    // The blanks in the format below match any amount of white space, also none, so "ngram 1=10"
    // and "ngram 1 = 10" both parse.
    std::string declaration = line.substr(line.find("ngram") + 5);
    int n = 0;
    unsigned long long count = 0;
    if (std::sscanf(declaration.c_str(), " %d = %llu", &n, &count) != 2 || n < 1) {
      Malformed(number, "expected \"ngram N=count\"");
    }
    // The highest N seen sets the size; an order that is not declared counts as 0.
    if (declared.size() < static_cast<size_t>(n)) declared.resize(static_cast<size_t>(n), 0);
    declared[static_cast<size_t>(n) - 1] = count;
  }
  if (!data) ZENTO_RAISE(Tools, "ARPA file: no \\data\\ section");
  if (declared.empty() || declared[0] == 0) ZENTO_RAISE(Tools, "ARPA file: no unigrams declared");
  r.fileOrder = static_cast<int>(declared.size());
  // A file of order 5 gives a model of order 3; the 4-grams and 5-grams are still counted, but not
  // stored.
  ArpaModel model(std::min(3, r.fileOrder));
  model.grams_[0].index = KeyTable(declared[0]);
  for (int n = 2; n <= model.order_; ++n) model.grams_[n - 1].index = KeyTable(declared[n - 1]);

  // line holds the first section header.
  int section = 0;
  std::vector<std::string> f;
  std::vector<uint64_t> seen(declared.size(), 0);
  bool ended = false;
  // A continue in this loop goes to its condition, which counts and reads the next line, so every
  // path moves forward.
  do {
    Split(line, f);
    if (f.empty()) continue;
    if (f[0][0] == '\\') {
      if (f[0] == "\\end\\") {
        ended = true;
        break;
      }
      int n = 0;
      if (std::sscanf(f[0].c_str(), "\\%d-grams:", &n) != 1 || n < 1 ||
          n > static_cast<int>(declared.size())) {
        Malformed(number, "unexpected section " + f[0]);
      }
      section = n;
      continue;
    }
    if (section == 0) Malformed(number, "n-gram outside a section");
    const size_t n = static_cast<size_t>(section);
    // A bigram line has 3 fields, or 4 with a back-off weight.
    if (f.size() != n + 1 && f.size() != n + 2) {
      Malformed(number, "expected " + std::to_string(n) + " words");
    }
    // Every n-gram line counts here, also those skipped or dropped below, because the declared
    // counts cover them all.
    ++seen[n - 1];
    if (section > model.order_) {
      ++r.skippedNgrams;
      continue;
    }
    float p = 0.0f, b = 0.0f;
    if (!Number(f[0], &p)) Malformed(number, "bad log probability " + f[0]);
    if (f.size() == n + 2 && !Number(f[n + 1], &b)) Malformed(number, "bad back-off " + f[n + 1]);
    uint32_t ids[3];
    bool known = true;
    for (size_t k = 0; k < n; ++k) {
      // Only unigrams may add words; the longer n-grams just look them up, so the vocabulary does
      // not grow from them.
      if (section == 1) {
        ids[k] = model.vocabulary_.Add(f[1 + k]);
      } else {
        known = known && model.vocabulary_.Contains(f[1 + k]);
        ids[k] = model.vocabulary_.Find(f[1 + k]);
      }
    }
    // Being in the vocabulary is not enough: LogProbability raises for a word that has no unigram
    // when it backs off that far.
    if (known && section > 1) {
      for (size_t k = 0; k < n; ++k) known = known && model.HasWord(ids[k]);
    }
    if (!known) {
      ++r.unknownWordNgrams;
      continue;
    }
    const uint64_t key = n == 1   ? NgramKey(ids[0])
                         : n == 2 ? NgramKey(ids[0], ids[1])
                                  : NgramKey(ids[0], ids[1], ids[2]);
    model.Set(section, key, p, b);
  } while (++number, std::getline(in, line));
  if (!ended) ZENTO_RAISE(Tools, "ARPA file: no \\end\\");
  for (size_t n = 0; n < declared.size(); ++n) {
    // This catches a file that lost lines or whose header is out of date: 2 unigrams where 3 are
    // declared raise.
    if (seen[n] != declared[n]) {
      ZENTO_RAISE(Tools, "ARPA file: " + std::to_string(seen[n]) + " " + std::to_string(n + 1) +
                             "-grams where " + std::to_string(declared[n]) + " are declared");
    }
  }
  model.vocabulary_.Close();
  return model;
}

ArpaModel ArpaModel::ReadFile(const std::string &path, ReadReport *report) {
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "Cannot open " + path);
  return Read(in, report);
}

void ArpaModel::Write(std::ostream &out) const {
  out << "\n\\data\\\n";
  for (int n = 1; n <= order_; ++n) out << "ngram " << n << "=" << Count(n) << "\n";
  char number[32];
  for (int n = 1; n <= order_; ++n) {
    out << "\n\\" << n << "-grams:\n";
    const Order &o = grams_[n - 1];
    // Positions are sorted instead of the arrays, since the index refers to the stored order. The
    // output thus does not depend on the order in which n-grams were added.
    std::vector<uint32_t> order(o.keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return o.keys[a] < o.keys[b]; });
    for (uint32_t i : order) {
      std::snprintf(number, sizeof number, "%.6f", o.logProbability[i]);
      out << number;
      for (int k = 0; k < n; ++k) out << ' ' << vocabulary_.Name(NgramWord(o.keys[i], n, k));
      // The highest order has no back-off weights.
      if (n < order_) {
        std::snprintf(number, sizeof number, "%.6f", o.backoff[i]);
        out << ' ' << number;
      }
      out << '\n';
    }
  }
  out << "\n\\end\\\n";
}

void ArpaModel::WriteFile(const std::string &path) const {
  // Writing goes to a temporary name first, so an existing file at path stays as it was if the
  // write fails.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    if (!out) ZENTO_RAISE(Tools, "Cannot write " + temporary);
    Write(out);
    // Flushing before the check brings out errors of data still in the buffer; the block then
    // closes the stream before the rename.
    out.flush();
    if (!out) ZENTO_RAISE(Tools, "Cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "Cannot rename " + temporary + " to " + path);
  }
}

}  // namespace zento
