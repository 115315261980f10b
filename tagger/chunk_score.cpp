/*
 * Reads labels as chunk tags, finds the chunks of a gold and a chosen tag sequence, and counts
 * those that agree in span and type. parseChunkLabel turns a label into a tag and numbers its
 * type; ChunkScore::add walks both sequences with forEachChunk and updates the overall and
 * per-type counts; printChunkScore turns the counts into percentages. scoreTaggedColumns drives
 * the first two steps from text. A score keeps type numbers without names, so parsing, merging and
 * printing must share one ChunkTypes table.
 */
#include "tagger/chunk_score.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

namespace ORVEL {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zero for an empty whole keeps 0/0 out of the figures, as when no chunk was chosen at all.
double ratio(size_t part, size_t whole) {
  return whole == 0 ? 0.0
                    : static_cast<double>(part) / static_cast<double>(whole);
}

bool endsChunk(const ChunkTag& prev, const ChunkTag& tag) {
  if (prev.prefix == 'O') return false;
  if (prev.prefix == 'E' || prev.prefix == 'S') return true;
  // prev is B or I
  if (tag.prefix == 'B' || tag.prefix == 'S' || tag.prefix == 'O') return true;
  return prev.type != tag.type;
}

bool startsChunk(const ChunkTag& prev, const ChunkTag& tag) {
  if (tag.prefix == 'O') return false;
  if (tag.prefix == 'B' || tag.prefix == 'S') return true;
  // tag is I or E
  if (prev.prefix == 'O' || prev.prefix == 'E' || prev.prefix == 'S')
    return true;
  // The same type change that ends a chunk in endsChunk starts the next one, so B-PER, I-LOC gives
  // two chunks of one token each.
  return prev.type != tag.type;
}

// Calls chunk(begin, end, type) for every chunk of tags[0 .. n - 1].
template <class F>
void forEachChunk(const ChunkTag* tags, size_t n, F chunk) {
  // Stands for the missing neighbours before the first token and after the last.
  const ChunkTag outside;
  size_t begin = 0;
  bool open = false;
  // Runs one step past the last token so that a chunk reaching the end is closed too. B-X I-X O
  // B-X gives chunk(0, 2) and, at i = 4, chunk(3, 4).
  for (size_t i = 0; i <= n; ++i) {
    const ChunkTag& prev = i == 0 ? outside : tags[i - 1];
    const ChunkTag& tag = i == n ? outside : tags[i];
    // Closing comes before opening, because one token may do both and opening overwrites `begin`.
    if (open && endsChunk(prev, tag)) {
      chunk(begin, i, prev.type);
      open = false;
    }
    if (i < n && startsChunk(prev, tag)) {
      begin = i;
      open = true;
    }
  }
}

}  // namespace

// A name's number is its position in names_, so numbers run from 0 without gaps and can index the
// per-type counts.
int ChunkTypes::id(const std::string& name) {
  const auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  const int next = static_cast<int>(names_.size());
  ids_.emplace(name, next);
  names_.push_back(name);
  return next;
}

bool parseChunkLabel(const char* label, ChunkTypes* types, ChunkTag* tag) {
  *tag = ChunkTag();
  const char* p = label;
  // A numeric rank before the tag, as in "01-B-LOC" or "00-O".
  const char* q = p;
  while (isDigit(*q)) ++q;
  // Digits count as a rank only with a '-' after them. "01-B-LOC" goes on at "B-LOC"; "01B" stays
  // whole and is refused for its first character.
  if (q != p && *q == '-') p = q + 1;
  if (std::strcmp(p, "O") == 0) return true;
  const char prefix = *p;
  // strchr also finds the terminating zero, so an empty rest needs its own test.
  if (std::strchr("BIMES", prefix) == nullptr || prefix == '\0') return false;
  ++p;
  if (prefix == 'M')
    while (isDigit(*p)) ++p;
  // Refuses "B" and "B-". The type is all that follows this '-', so it may contain further ones.
  if (*p != '-' || p[1] == '\0') return false;
  tag->prefix = prefix == 'M' ? 'I' : prefix;
  tag->type = types->id(p + 1);
  return true;
}

bool isChunkScheme(const std::vector<std::string>& labels) {
  // A table for this check alone; the caller's type numbers are not touched.
  ChunkTypes types;
  bool begins = false;
  for (const std::string& label : labels) {
    ChunkTag tag;
    if (!parseChunkLabel(label.c_str(), &types, &tag)) return false;
    begins = begins || tag.prefix == 'B' || tag.prefix == 'S';
  }
  return begins;
}

double ChunkCounts::precision() const { return ratio(correct, system); }
double ChunkCounts::recall() const { return ratio(correct, gold); }
double ChunkCounts::f1() const {
  const double p = precision(), r = recall();
  // Harmonic mean: precision 0.5 and recall 1.0 give 1.0 / 1.5, about 0.67.
  return p + r == 0.0 ? 0.0 : 2.0 * p * r / (p + r);
}

void ChunkCounts::add(const ChunkCounts& other) {
  gold += other.gold;
  system += other.system;
  correct += other.correct;
}

void ChunkScore::add(const ChunkTag* gold, const ChunkTag* system, size_t n,
                     size_t tokens_right) {
  ++sentences_;
  tokens_ += n;
  tokens_right_ += tokens_right;
  // Grows the table on demand. The reference lasts only until the next growth, so it must not be
  // kept across another call.
  auto counts = [this](int type) -> ChunkCounts& {
    if (static_cast<size_t>(type) >= types_.size()) types_.resize(type + 1);
    return types_[type];
  };
  // One past the end of the gold chunk that begins at a token, 0 for none.
  gold_end_.assign(n, 0);
  gold_type_.assign(n, -1);
  forEachChunk(gold, n, [&](size_t begin, size_t end, int type) {
    // `end` is already exclusive, and one more is stored: a gold chunk on tokens 2 and 3 has end 4
    // and stores 5.
    gold_end_[begin] = end + 1;
    gold_type_[begin] = type;
    ++counts(type).gold;
    ++overall_.gold;
  });
  forEachChunk(system, n, [&](size_t begin, size_t end, int type) {
    ChunkCounts& c = counts(type);
    ++c.system;
    ++overall_.system;
    // At most one chunk begins at a token, so one slot per token is enough. Gold B-X I-X against
    // chosen B-X O compares 3 with 2: each side counts a chunk, neither is correct.
    if (gold_end_[begin] == end + 1 && gold_type_[begin] == type) {
      ++c.correct;
      ++overall_.correct;
    }
  });
}

void ChunkScore::add(const ChunkScore& other) {
  sentences_ += other.sentences_;
  tokens_ += other.tokens_;
  tokens_right_ += other.tokens_right_;
  overall_.add(other.overall_);
  if (types_.size() < other.types_.size()) types_.resize(other.types_.size());
  for (size_t t = 0; t < other.types_.size(); ++t)
    types_[t].add(other.types_[t]);
}

double ChunkScore::tokenAccuracy() const {
  return ratio(tokens_right_, tokens_);
}

ChunkCounts ChunkScore::type(int t) const {
  // types_ reaches only to the highest number met here, so a number the table knows may still lie
  // past its end.
  return t >= 0 && static_cast<size_t>(t) < types_.size() ? types_[t]
                                                          : ChunkCounts();
}

void printChunkScore(std::ostream& out, const ChunkScore& score,
                     const ChunkTypes& types) {
  const ChunkCounts& all = score.overall();
  char line[256];
  std::snprintf(line, sizeof(line),
                "processed %zu tokens with %zu phrases; found: %zu phrases; "
                "correct: %zu.\n",
                score.tokens(), all.gold, all.system, all.correct);
  out << line;
  std::snprintf(line, sizeof(line),
                "accuracy: %6.2f%%; precision: %6.2f%%; recall: %6.2f%%; "
                "FB1: %6.2f\n",
                100.0 * score.tokenAccuracy(), 100.0 * all.precision(),
                100.0 * all.recall(), 100.0 * all.f1());
  out << line;
  // Name order, as the classic scorer sorts its types.
  std::map<std::string, int> by_name;
  for (size_t t = 0; t < types.size(); ++t)
    by_name.emplace(types.name(static_cast<int>(t)), static_cast<int>(t));
  for (const auto& entry : by_name) {
    const ChunkCounts c = score.type(entry.second);
    if (c.gold == 0 && c.system == 0) continue;
    std::snprintf(line, sizeof(line),
                  "%17s: precision: %6.2f%%; recall: %6.2f%%; FB1: %6.2f  "
                  "%zu\n",
                  entry.first.c_str(), 100.0 * c.precision(),
                  100.0 * c.recall(), 100.0 * c.f1(), c.system);
    out << line;
  }
}

// On failure the sentences before the bad one are already in `score`.
bool scoreTaggedColumns(std::istream& in, const std::string& name,
                        size_t min_columns, ChunkScore* score,
                        ChunkTypes* types, std::string* error) {
  std::vector<ChunkTag> gold, chosen;
  size_t right = 0;
  auto flush = [&]() {
    // Repeated empty lines must not count as sentences.
    if (!gold.empty()) score->add(gold.data(), chosen.data(), gold.size(), right);
    gold.clear();
    chosen.clear();
    right = 0;
  };
  std::string line;
  std::vector<std::string> columns;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Done before the empty test, so that a line holding only a carriage return still separates
    // sentences.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    // One tab makes the whole row tab-separated, leaving blanks inside its columns alone. Adjacent
    // separators give an empty column.
    const char* separators = line.find('\t') != std::string::npos ? "\t" : " ";
    columns.clear();
    size_t start = 0;
    for (;;) {
      const size_t end = line.find_first_of(separators, start);
      columns.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (columns.size() < min_columns || columns.size() < 2) {
      *error = name + ":" + std::to_string(number) + ": " +
               std::to_string(columns.size()) + " columns, expected at least " +
               std::to_string(std::max<size_t>(min_columns, 2)) +
               " (the gold label, then the chosen one, last)";
      return false;
    }
    const std::string& g = columns[columns.size() - 2];
    const std::string& c = columns.back();
    ChunkTag tag;
    // The result may be ignored: a label that is no chunk label leaves an outside tag, and both
    // sequences stay equally long.
    parseChunkLabel(g.c_str(), types, &tag);
    gold.push_back(tag);
    parseChunkLabel(c.c_str(), types, &tag);
    chosen.push_back(tag);
    // Compares the label texts, not the tags: M1-X against I-X reads as the same tag but is not a
    // right token.
    right += g == c;
  }
  // The last sentence need not be followed by an empty line.
  flush();
  return true;
}

}  // namespace ORVEL
