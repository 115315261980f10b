// Scoring the recogniser's marked-up output against gold BIO sentences.
//
// The recogniser writes each input line back with " [" before the first
// character of an entity and "]/LOC ", "]/ORG " or "]/PER " after its
// last. Parsing is guided by the gold characters, so that a character
// that happens to be a bracket cannot be taken for markup, and a line
// that does not hold the gold text is reported instead of scored.
#ifndef ORVEL_TOOLS_NER_SCORE_H_
#define ORVEL_TOOLS_NER_SCORE_H_

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "ner_corpus.h"
#include "tagger/chunk_score.h"
#include "ner_labels.h"

namespace ORVEL {

// Reads the marks of one output line holding exactly the characters
// `chars` (encoded as in the line). Fails with a message giving the byte
// offset where the line departs from them.
bool parseMarkupLine(const std::string& line,
                     const std::vector<std::string>& chars,
                     std::vector<EntityMark>* marks, std::string* error);

struct EntityCounts {
  size_t gold = 0;
  size_t system = 0;
  size_t correct = 0;  // same span and same type

  double precision() const;  // percentages; 0 when undefined
  double recall() const;
  double f1() const;
};

struct NerScore {
  EntityCounts types[3];  // by EntityType
  EntityCounts overall;
  size_t sentences = 0;
  size_t tokens = 0;
  size_t tokens_right = 0;  // BIO tag of the character matches gold
  MarkupBalance balance;    // summed over all lines

  // Adds one sentence of n characters.
  void add(size_t n, const std::vector<EntitySpan>& gold,
           const std::vector<EntitySpan>& system);
  double tokenAccuracy() const;  // percentage
};

// Scores system output lines against encoded gold sentences, one line per
// sentence. Fails on a line count that differs or a line that does not
// hold its sentence's characters.
bool scoreLines(const std::vector<BioSentence>& gold, std::istream& system,
                const std::string& system_name, NerScore* score,
                std::string* error);

// Scores column output of the tagging tool: sentences apart, each row's
// second-to-last column the gold BIO tag and its last the tag chosen; the
// chunk rules of scoreTaggedColumns, chunks of other types than LOC, ORG
// and PER counting in the overall figures only.
bool scoreColumns(std::istream& tagged, const std::string& name,
                  NerScore* score, std::string* error);

// The table of counts and percentages, the token accuracy and a last line
// "overall_f1=NN.NN".
void printScore(std::ostream& out, const NerScore& score);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_SCORE_H_
