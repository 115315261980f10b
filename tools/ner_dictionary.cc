// ner-dictionary: the entity list of mivolo's dictionary columns, drawn
// from a segmented corpus and encoded for one standard; or, with --bio,
// the corpus as the character BIO that the cascade model learns from.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "ner_corpus.h"
#include "ner_dictionary.h"
#include "ner_labels.h"

namespace {

// Reads a segmented corpus and writes either a list of typed words in the standard's encoding or,
// with --bio, the text as UTF-8 characters with tags. Both forms can first map characters with a
// table learnt from two aligned corpora. The input stream is read through once, by
// collectEntityWords for the list or by writeSegmentedBio for the BIO form. A file that could not
// be written completely is removed and the run returns 1.
const char kUsage[] =
    "usage: ner-dictionary STANDARD SEGMENTED.txt OUTPUT [FROM.bio TO.bio]\n"
    "       ner-dictionary --bio STANDARD SEGMENTED.txt OUTPUT"
    " [FROM.bio TO.bio]\n"
    "  STANDARD       msra (GBK output) or velka (Big5 output)\n"
    "  SEGMENTED.txt  UTF-8 \"word/TAG\" text\n"
    "  OUTPUT         \"WORD TYPE\" lines (PER, LOC, ORG from the nr, ns and nt\n"
    "                 words; WORD for other words; SURNAME), one a line\n"
    "  FROM.bio TO.bio  aligned corpora whose characters map the words\n"
    "                 first (simplified to traditional for velka)\n"
    "  --bio          OUTPUT is the text itself as UTF-8 \"CHARACTER TAG\"\n"
    "                 lines instead, one sentence a line of the text, the nr,\n"
    "                 ns and nt words B-/I- PER, LOC and ORG, the others O\n"
    "                 (the training text of a cascade model, for ner-corpus\n"
    "                 --cascade-rows)\n";

// The --bio form: the characters stay UTF-8, so the standard only names
// the run.
int writeBio(ORVEL::NerStandard standard, std::istream& in,
             const std::string& output,
             const std::map<std::string, std::string>& map) {
  using namespace ORVEL;
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "ner-dictionary: cannot write " << output << ": "
              << std::strerror(errno) << '\n';
    return 1;
  }
  // Consumes the rest of the input, so the stream must arrive here unread.
  const size_t sentences = writeSegmentedBio(in, map, out);
  out.close();
  // A read error counts as a failed output too: the file would hold only the sentences before it.
  if (!out || in.bad()) {
    std::remove(output.c_str());
    std::cerr << "ner-dictionary: error while writing " << output << '\n';
    return 1;
  }
  std::cerr << "ner-dictionary: " << nerStandardName(standard) << ": "
            << sentences << " sentences in BIO"
            << (map.empty() ? "" : ", characters mapped") << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ORVEL;
  // The option is recognised only in first place. Dropping it shifts the others down, so that
  // argv[1] to argv[3] mean the same in both forms.
  const bool bio = argc > 1 && std::strcmp(argv[1], "--bio") == 0;
  if (bio) {
    --argc;
    ++argv;
  }
  NerStandard standard;
  // Counts include the program name: 4 without a map, 6 with one. A count of 5 is a map with one
  // of its two files and is refused.
  if ((argc != 4 && argc != 6) || !parseNerStandard(argv[1], &standard)) {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "ner-dictionary: cannot open " << argv[2] << '\n';
    return 1;
  }
  EntityWords words;
  // Skipped with --bio, where writeBio needs the stream from its start.
  if (!bio) collectEntityWords(in, &words);
  std::map<std::string, std::string> map;
  std::string error;
  if (argc == 6 && !learnCharacterMap(argv[4], argv[5], &map, &error)) {
    std::cerr << "ner-dictionary: " << error << '\n';
    return 1;
  }
  // Leaves before the encoder is made, so the UTF-8 form does not depend on iconv knowing the
  // charset.
  if (bio) return writeBio(standard, in, argv[3], map);
  CharsetEncoder encoder(standard);
  if (!encoder.ok()) {
    std::cerr << "ner-dictionary: iconv cannot convert UTF-8 to "
              << encoder.charset() << '\n';
    return 1;
  }
  const std::string output = argv[3];
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "ner-dictionary: cannot write " << output << ": "
              << std::strerror(errno) << '\n';
    return 1;
  }
  // Indexed by the bit number in a word's type mask, so the order must follow the entry types up
  // to kSurnameEntry.
  static const char* const kTypes[] = {"PER", "LOC", "ORG", "WORD",
                                       "SURNAME"};
  size_t written = 0, left_out = 0;
  std::vector<std::string> encoded;
  for (const auto& w : words) {
    const std::string mapped = map.empty() ? w.first : mapCharacters(w.first, map);
    // One character without a code drops the whole word. Mapping comes first, because the map
    // works on UTF-8 and may replace a character that has no code with one that has.
    if (!encoder.encodeAll(utf8Characters(mapped), &encoded)) {
      ++left_out;
      continue;
    }
    std::string bytes;
    for (const std::string& c : encoded) bytes += c;
    for (int t = 0; t <= kSurnameEntry; ++t) {
      // A word gets one line for each type it was seen with: a mask of binary 1010 gives a LOC and
      // a WORD line. The count written is thus of lines, while left_out counts words.
      if (w.second & (1u << t)) {
        out << bytes << '\t' << kTypes[t] << '\n';
        ++written;
      }
    }
  }
  out.close();
  if (!out) {
    std::remove(output.c_str());
    std::cerr << "ner-dictionary: error while writing " << output << '\n';
    return 1;
  }
  std::cerr << "ner-dictionary: " << nerStandardName(standard) << ": "
            << written << " entries, " << left_out
            << " words left out (a character without a " << encoder.charset()
            << " code)\n";
  return 0;
}
