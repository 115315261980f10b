/*
 * Scores recognised entities against a gold corpus and prints the result as a table. Markup lines
 * are aligned with the gold characters to recover the brackets, these are paired into spans, and
 * the spans are compared with those of the gold tags. A second way in takes counts already made
 * from tagged columns. Both gather their numbers in one NerScore, from which percentages are
 * worked out only when asked for.
 */
#include "ner_score.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <iterator>
#include <ostream>

namespace ORVEL {

namespace {

const char kOpen[] = " [";
// In the order of EntityType, since the index of the match is cast to the type. The closing blank
// is part of the markup.
const char* const kCloses[] = {"]/LOC ", "]/ORG ", "]/PER "};

// `compare` throws if `pos` is beyond the end of `s`. Callers keep to the rule by moving `pos`
// only past text that has matched; at the very end a non-empty piece simply differs.
bool at(const std::string& s, size_t pos, const std::string& piece) {
  return s.compare(pos, piece.size(), piece) == 0;
}

std::string hex(const std::string& s, size_t pos, size_t n) {
  std::string out;
  for (size_t i = pos; i < s.size() && i < pos + n; ++i) {
    // Room for a blank, two digits and the NUL. The cast below keeps a byte above 0x7F from
    // printing as more than two digits.
    char b[4];
    std::snprintf(b, sizeof(b), "%s%02X", out.empty() ? "" : " ",
                  static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out.empty() ? "end of line" : out;
}

double percent(size_t part, size_t whole) {
  // With nothing to divide by, the result is 0 rather than NaN, as for precision when the system
  // found no entity.
  return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole);
}

}  // namespace

// Walks the line once, guided by the known characters, so brackets or slashes in the text itself
// need no escaping. For a, b, c the line " [ab]/LOC c" opens at a, closes at b and ends at byte
// 11.
bool parseMarkupLine(const std::string& line,
                     const std::vector<std::string>& chars,
                     std::vector<EntityMark>* marks, std::string* error) {
  marks->assign(chars.size(), EntityMark());
  size_t pos = 0;
  for (size_t k = 0; k < chars.size(); ++k) {
    const std::string& c = chars[k];
    EntityMark& mark = (*marks)[k];
    // The expected character must follow the bracket; otherwise a blank and a bracket that belong
    // to the text would be taken for markup.
    if (at(line, pos, kOpen) && at(line, pos + 2, c)) {
      mark.opens = true;
      pos += 2;
    }
    if (!at(line, pos, c)) {
      *error = "byte " + std::to_string(pos) + ": expected character " +
               std::to_string(k + 1) + " (" + hex(c, 0, c.size()) +
               "), found " + hex(line, pos, 8);
      return false;
    }
    pos += c.size();
    for (int t = 0; t < 3; ++t) {
      if (at(line, pos, kCloses[t])) {
        mark.closes = true;
        mark.type = static_cast<EntityType>(t);
        pos += std::char_traits<char>::length(kCloses[t]);
        break;
      }
    }
  }
  // Left-over bytes mean that the line and the gold sentence do not hold the same text.
  if (pos != line.size()) {
    *error = "byte " + std::to_string(pos) + ": text after the last of " +
             std::to_string(chars.size()) + " characters: " +
             hex(line, pos, 8);
    return false;
  }
  return true;
}

double EntityCounts::precision() const { return percent(correct, system); }
double EntityCounts::recall() const { return percent(correct, gold); }
double EntityCounts::f1() const {
  const double p = precision(), r = recall();
  // Guards the division when both precision and recall are 0.
  return p + r == 0 ? 0.0 : 2 * p * r / (p + r);
}

// An entity is correct only if begin, end and type all agree; a partial overlap counts for
// nothing. The token count is milder: gold PER [0, 3) against system PER [0, 2) gives no correct
// entity but two of three characters right.
void NerScore::add(size_t n, const std::vector<EntitySpan>& gold,
                   const std::vector<EntitySpan>& system) {
  ++sentences;
  std::vector<EntitySpan> g = gold, s = system;
  // set_intersection needs both ranges sorted by the same operator<. The sorting is done on
  // copies, as the arguments are const.
  std::sort(g.begin(), g.end());
  std::sort(s.begin(), s.end());
  std::vector<EntitySpan> both;
  std::set_intersection(g.begin(), g.end(), s.begin(), s.end(),
                        std::back_inserter(both));
  for (const EntitySpan& e : g) ++types[int(e.type)].gold;
  for (const EntitySpan& e : s) ++types[int(e.type)].system;
  for (const EntitySpan& e : both) ++types[int(e.type)].correct;
  overall.gold += g.size();
  overall.system += s.size();
  overall.correct += both.size();

  const std::vector<std::string> gold_tags = bioFromSpans(n, gold);
  const std::vector<std::string> system_tags = bioFromSpans(n, system);
  tokens += n;
  // Adds 1 for each equal pair of tags. Characters that are O on both sides count as right, so
  // this figure can be high while F1 is low.
  for (size_t i = 0; i < n; ++i) tokens_right += gold_tags[i] == system_tags[i];
}

double NerScore::tokenAccuracy() const { return percent(tokens_right, tokens); }

// Reads one system line for each gold sentence, in the same order. The score is reset first, and
// on failure it holds the sentences counted so far.
bool scoreLines(const std::vector<BioSentence>& gold, std::istream& system,
                const std::string& system_name, NerScore* score,
                std::string* error) {
  *score = NerScore();
  std::string line;
  std::vector<EntityMark> marks;
  std::vector<EntitySpan> gold_spans;
  size_t number = 0;
  for (const BioSentence& sentence : gold) {
    // `number` is raised only after a successful read, so here it is the count of lines the system
    // file really had.
    if (!std::getline(system, line)) {
      *error = system_name + ": " + std::to_string(number) +
               " lines for " + std::to_string(gold.size()) + " gold sentences";
      return false;
    }
    ++number;
    // Lines ending in CR LF would otherwise fail as text after the last character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = system_name + ":" + std::to_string(number) + ": ";
    if (!parseMarkupLine(line, sentence.chars, &marks, error)) {
      *error = where + *error + " (gold sentence from line " +
               std::to_string(sentence.line) + ")";
      return false;
    }
    if (!spansFromBio(sentence.tags, &gold_spans, error)) {
      *error = where + "gold: " + *error;
      return false;
    }
    MarkupBalance balance;
    const std::vector<EntitySpan> system_spans = spansFromMarks(marks, &balance);
    // Brackets without a partner yield no span, so this tally is their only trace in the report.
    score->balance.unclosed += balance.unclosed;
    score->balance.unopened += balance.unopened;
    score->add(sentence.chars.size(), gold_spans, system_spans);
  }
  // Even an empty extra line is an error, since it would mean the two files are out of step; the
  // newline that ends the last line is not one.
  if (std::getline(system, line)) {
    *error = system_name + ": more lines than the " +
             std::to_string(gold.size()) + " gold sentences";
    return false;
  }
  return true;
}

void printScore(std::ostream& out, const NerScore& score) {
  // Shared by all rows, including those from the lambda, so each is sent to `out` before the next
  // is formatted. snprintf cuts a row that is too long instead of overrunning.
  char row[160];
  std::snprintf(row, sizeof(row), "sentences %zu, characters %zu\n",
                score.sentences, score.tokens);
  out << row;
  std::snprintf(row, sizeof(row), "%-8s %7s %7s %7s %9s %7s %7s\n", "type",
                "gold", "system", "correct", "precision", "recall", "F1");
  out << row;
  auto line = [&](const char* name, const EntityCounts& c) {
    std::snprintf(row, sizeof(row), "%-8s %7zu %7zu %7zu %9.2f %7.2f %7.2f\n",
                  name, c.gold, c.system, c.correct, c.precision(), c.recall(),
                  c.f1());
    out << row;
  };
  for (int t = 0; t < 3; ++t) line(entityTypeName(EntityType(t)), score.types[t]);
  line("overall", score.overall);
  std::snprintf(row, sizeof(row),
                "token accuracy %.2f%% (%zu of %zu characters carry the gold "
                "BIO tag)\n",
                score.tokenAccuracy(), score.tokens_right, score.tokens);
  out << row;
  std::snprintf(row, sizeof(row),
                "unbalanced markup (no entity): %zu \" [\" never closed, %zu "
                "closing parts without \" [\"\n",
                score.balance.unclosed, score.balance.unopened);
  out << row;
  std::snprintf(row, sizeof(row), "overall_f1=%.2f\n", score.overall.f1());
  out << row;
}

// Unlike scoreLines this adds to what `score` already holds, and it leaves the bracket balance
// alone. If reading the columns fails, `score` is unchanged.
bool scoreColumns(std::istream& tagged, const std::string& name,
                  NerScore* score, std::string* error) {
  ChunkScore chunks;
  ChunkTypes types;
  if (!scoreTaggedColumns(tagged, name, 3, &chunks, &types, error))
    return false;
  score->sentences += chunks.sentences();
  score->tokens += chunks.tokens();
  score->tokens_right += chunks.tokensRight();
  // The overall counts cover all chunk types found, while the loop below copies only LOC, ORG and
  // PER. With other types in the input, the overall row can exceed the sum of the three.
  const ChunkCounts& all = chunks.overall();
  score->overall.gold += all.gold;
  score->overall.system += all.system;
  score->overall.correct += all.correct;
  for (size_t t = 0; t < types.size(); ++t)
    for (int e = 0; e < 3; ++e)
      if (types.name(static_cast<int>(t)) == entityTypeName(EntityType(e))) {
        // Types are matched by name because their index in `types` need not be the EntityType
        // value.
        const ChunkCounts c = chunks.type(static_cast<int>(t));
        score->types[e].gold += c.gold;
        score->types[e].system += c.system;
        score->types[e].correct += c.correct;
      }
  return true;
}

}  // namespace ORVEL
