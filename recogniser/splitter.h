// Cutting one input line of the recogniser into fields, characters and
// sentences.
//
// Text is handled as bytes: a lead byte from 0x81 to 0xFE starts a
// double-byte character (Big5 and GBK share that range), every other byte is
// a character of its own. Sentences end at punctuation that depends on the
// standard (0 = velka, Big5 text; 1 = msra, GBK text).
#ifndef ORVEL_RECOGNISER_SPLITTER_H_
#define ORVEL_RECOGNISER_SPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ORVEL {

// The next field of the bytes [p, end): sets `*begin` to its first byte and
// returns the byte after its last, or returns `end` with `*begin` = `end`
// when only blanks are left. Lets callers that need the fields' places in
// the line walk them without copying.
const char* nextField(const char* p, const char* end, const char** begin);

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

// UTF-8 text. A character is a code point; each byte that is not part of a
// well-formed sequence is a character of its own. The model sees each
// character in the standard's encoding, so blanks, delimiters and features
// are those of the standard's own text.

// What the model sees for a character the standard's encoding lacks and
// for a byte that is not UTF-8: the byte 0xFF, which neither GBK nor Big5
// uses anywhere, so no feature string of a model trained on text in those
// encodings holds it.
extern const char kUnknownToken[];

// 3 when the bytes begin with the UTF-8 byte-order mark EF BB BF, else 0.
size_t utf8BomLength(const char* data, size_t size);

// Length (1 to 4) of the well-formed UTF-8 sequence at `p` (before `end`),
// its code point in `*code_point`; 0 when the byte at `p` begins none: a
// continuation byte, C0, C1, F5 to FF, an overlong form, a surrogate, a
// code point past U+10FFFF or a sequence cut short.
size_t decodeUtf8(const char* p, const char* end, uint32_t* code_point);

// Cuts a UTF-8 field into sentences by the rule of splitSentences applied
// to its characters in the standard's encoding. `sentences` gets each
// character's token for the model (its bytes in that encoding, or
// kUnknownToken); `lengths` gets the number of field bytes of every
// character, in order. Both lists are reused. Returns how many bytes of
// the field are not UTF-8.
size_t splitSentencesUtf8(const std::string& field,
                          std::vector<std::vector<std::string> >* sentences,
                          std::vector<unsigned char>* lengths, int standard);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_SPLITTER_H_
