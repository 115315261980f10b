// Cutting one input line of the recogniser into fields, characters and
// sentences.
//
// Text is handled as bytes: a lead byte from 0x81 to 0xFE starts a
// double-byte character (Big5 and GBK share that range), every other byte is
// a character of its own. Sentences end at punctuation that depends on the
// standard (0 = velka, Big5 text; 1 = msra, GBK text).
#ifndef ORVEL_RECOGNISER_SPLITTER_H_
#define ORVEL_RECOGNISER_SPLITTER_H_

#include <string>
#include <vector>

namespace ORVEL {

// Fills `fields` with the maximal runs of bytes of `line` that hold neither
// a space nor a tab. A line of blanks only gives no fields. The list is
// reused: its previous content is replaced.
void splitFields(const std::string& line, std::vector<std::string>* fields);

// Fills `sentences` with the sentences of `field` under `standard`: each
// sentence is a non-empty run of characters ending with a delimiter, except
// possibly the last one. An empty field gives no sentences. The list is
// reused: its previous content is replaced.
void splitSentences(const std::string& field,
                    std::vector<std::vector<std::string> >* sentences,
                    int standard);

// True when the one- or two-byte `character` ends a sentence under
// `standard`.
bool isSentenceDelimiter(const std::string& character, int standard);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_SPLITTER_H_
