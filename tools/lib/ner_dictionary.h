// The entity dictionary of the evidence columns, drawn from a corpus
// segmented into words with parts of speech (the People's Daily form:
// "word/TAG" separated by blanks, one paragraph a line).
//
// Person names (nr), place names (ns) and organisation names (nt) become
// PER, LOC and ORG entries; consecutive nr words are one name, as the
// corpus writes a surname and a given name apart. The words are encoded
// in the standard's encoding; for velka a character map, learnt from two
// aligned BIO corpora (simplified and traditional, character for
// character), converts them first.
//
// The same words, as character BIO, are the training text of the cascade
// model (recogniser/cascade.h).
#ifndef ORVEL_TOOLS_NER_DICTIONARY_H_
#define ORVEL_TOOLS_NER_DICTIONARY_H_

#include <cstddef>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "features/evidence.h"

namespace ORVEL {

// UTF-8 words with their type bits (1 << EntryType).
typedef std::map<std::string, unsigned> EntityWords;

// A word of one line of segmented text. An nr word may be a surname and
// its given name joined: `surname` is then the surname's length in bytes.
struct SegmentedWord {
  std::string word;
  std::string tag;  // "" for a token without a slash
  size_t surname;
};

// The words of one line, in order; a one-character nr word and the nr word
// after it are one nr word, as the corpus writes a surname apart.
void segmentedWords(const std::string& line,
                    std::vector<SegmentedWord>* words);

// Collects the nr, ns and nt words of the segmented text.
void collectEntityWords(std::istream& in, EntityWords* words);

// Writes the segmented text as UTF-8 BIO, each line that holds a word a
// sentence: the characters of nr words PER, of ns words LOC, of nt words
// ORG, the others O, each character through `map` first (when not
// empty). Returns the number of sentences.
size_t writeSegmentedBio(std::istream& in,
                         const std::map<std::string, std::string>& map,
                         std::ostream& out);

// Character map from two aligned BIO files: each character of the first
// maps to the character most often found in its place in the second.
// Fails when the files do not align (different lengths or line counts).
bool learnCharacterMap(const std::string& from_bio, const std::string& to_bio,
                       std::map<std::string, std::string>* map,
                       std::string* error);

// Each character of a UTF-8 word through the map (unmapped ones stay).
std::string mapCharacters(const std::string& utf8,
                          const std::map<std::string, std::string>& map);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_DICTIONARY_H_
