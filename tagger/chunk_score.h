// Token accuracy and chunk-level precision, recall and F1 of label
// sequences, for the trainer's held-out figures, the tagging tool's
// evaluation mode and the scorer of tagged columns: one set of chunk rules
// for all three, so their figures agree.
//
// A chunk label is "O" or PREFIX-TYPE with PREFIX one of B, I, M, E, S (M
// may carry digits, M1, M2, ...; it is read as I) and a non-empty TYPE,
// optionally after a numeric "NN-" rank such as the named-entity models'
// "01-B-LOC". Chunks start and end as the CoNLL chunking scorer has them
// (Tjong Kim Sang and Buchholz 2000): a chunk ends before B, S, O, after
// E or S, and where the type changes; I or E after O, E or S starts one.
// A label that is no chunk label counts as outside any chunk.
#ifndef ORVEL_TAGGER_CHUNK_SCORE_H_
#define ORVEL_TAGGER_CHUNK_SCORE_H_

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace ORVEL {

// The chunk reading of one label: prefix 'B', 'I', 'E', 'S' or 'O', and
// for the first four the chunk type's number in a ChunkTypes table.
struct ChunkTag {
  char prefix = 'O';
  int type = -1;
};

// Numbers chunk type names in the order they are first met.
class ChunkTypes {
 public:
  int id(const std::string& name);
  const std::string& name(int id) const { return names_[id]; }
  size_t size() const { return names_.size(); }

 private:
  std::map<std::string, int> ids_;
  std::vector<std::string> names_;
};

// The chunk reading of `label`; false (and an outside tag) when it is no
// chunk label.
bool parseChunkLabel(const char* label, ChunkTypes* types, ChunkTag* tag);

// Whether a label set follows a chunk scheme: every label a chunk label
// and at least one of them beginning a chunk (B or S).
bool isChunkScheme(const std::vector<std::string>& labels);

struct ChunkCounts {
  size_t gold = 0;
  size_t system = 0;
  size_t correct = 0;  // same span and same type

  // Fractions in [0, 1]; 0 when undefined.
  double precision() const;
  double recall() const;
  double f1() const;
  void add(const ChunkCounts& other);
};

class ChunkScore {
 public:
  // Adds a sentence of n tokens: the gold and the chosen tags, and how many
  // tokens carry the gold label itself. Types are numbered in `types`.
  void add(const ChunkTag* gold, const ChunkTag* system, size_t n,
           size_t tokens_right);
  // Adds another score whose types are numbered in the same table.
  void add(const ChunkScore& other);

  size_t tokens() const { return tokens_; }
  size_t tokensRight() const { return tokens_right_; }
  double tokenAccuracy() const;  // fraction
  const ChunkCounts& overall() const { return overall_; }
  // Counts of type number t (zero counts when never met).
  ChunkCounts type(int t) const;
  size_t sentences() const { return sentences_; }

 private:
  size_t sentences_ = 0;
  size_t tokens_ = 0;
  size_t tokens_right_ = 0;
  ChunkCounts overall_;
  std::vector<ChunkCounts> types_;
  // Scratch of add, reused so a sentence allocates nothing.
  std::vector<size_t> gold_end_;
  std::vector<int> gold_type_;
};

// Writes `score` in the layout of the CoNLL chunking scorer: a line of
// totals, the overall accuracy, precision, recall and F1 in percent, then
// one line per chunk type in name order.
void printChunkScore(std::ostream& out, const ChunkScore& score,
                     const ChunkTypes& types);

// Scores the tagging tool's output of labelled column text: sentences
// apart by empty lines, each row's second-to-last column the gold label
// and its last the chosen one. Columns are split at tabs, or at blanks
// when a row has no tab. Fails, naming the line, on a row with fewer than
// `min_columns` (at least 2) columns.
bool scoreTaggedColumns(std::istream& in, const std::string& name,
                        size_t min_columns, ChunkScore* score,
                        ChunkTypes* types, std::string* error);

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_CHUNK_SCORE_H_
