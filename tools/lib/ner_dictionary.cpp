/*
 * Processes word-segmented text with WORD/TAG tokens, and learns a character map from two aligned
 * files. segmentedWords is the common parser: collectEntityWords turns its words into dictionary
 * type bits, and writeSegmentedBio turns them into BIO lines. A map from learnCharacterMap can be
 * handed to writeSegmentedBio, which then puts each word through mapCharacters before tagging it.
 */
#include "ner_dictionary.h"

#include "ner_corpus.h"

#include <fstream>
#include <vector>

namespace ORVEL {
namespace {

// The first blank-separated field of each line; "" for an empty line.
bool nextField(std::istream& in, std::string* field) {
  std::string line;
  if (!std::getline(in, line)) return false;
  // A carriage return ends the field too, so an empty line with CRLF still gives "". Without any
  // separator the result is npos and substr keeps the whole line.
  const size_t end = line.find_first_of(" \t\r");
  *field = line.substr(0, end);
  return true;
}

}  // namespace

void segmentedWords(const std::string& line,
                    std::vector<SegmentedWord>* words) {
  words->clear();
  std::string name;  // an nr word waiting for its given name
  size_t k = 0;
  for (;;) {
    while (k < line.size() &&
           (line[k] == ' ' || line[k] == '\t' || line[k] == '\r'))
      ++k;
    const size_t start = k;
    while (k < line.size() && line[k] != ' ' && line[k] != '\t' &&
           line[k] != '\r')
      ++k;
    const std::string token = line.substr(start, k - start);
    // The last slash separates the tag, so "1/2/m" gives the word "1/2" and the tag "m".
    const size_t slash = token.rfind('/');
    const std::string word =
        slash == std::string::npos ? token : token.substr(0, slash);
    const std::string tag =
        slash == std::string::npos ? "" : token.substr(slash + 1);
    // A one-character nr word is a surname and takes the next nr word as
    // its given name; any other nr word is a name of its own.
    const bool surname = name.size() > 0 && name.size() <= 3;
    // Sizes are in bytes, and a Chinese character commonly takes three in UTF-8. A waiting name of
    // 3 bytes followed by an nr word of 6 makes one word of 9 with surname 3; a waiting name of 6
    // is stored alone below, with surname 0, and the new word waits in its place.
    if (tag == "nr" && surname) {
      words->push_back({name + word, "nr", name.size()});
      name.clear();
      continue;
    }
    if (!name.empty()) words->push_back({name, "nr", 0});
    name.clear();
    if (tag == "nr") {
      name = word;
      continue;
    }
    // An empty token means the end of the line. The test has to come after the waiting name is
    // stored, or a line ending in an nr word would lose it.
    if (token.empty()) break;
    words->push_back({word, tag, 0});
  }
}

void collectEntityWords(std::istream& in, EntityWords* words) {
  std::string line;
  std::vector<SegmentedWord> segmented;
  while (std::getline(in, line)) {
    segmentedWords(line, &segmented);
    for (const SegmentedWord& w : segmented) {
      // Type bits are added with |=, so a word met as a person and elsewhere as a place keeps
      // both.
      if (w.tag == "nr") {
        (*words)[w.word] |= 1u << kPersonEntry;
        if (w.surname != 0)
          (*words)[w.word.substr(0, w.surname)] |= 1u << kSurnameEntry;
        continue;
      }
      // Every other word of two characters or more, places and
      // organisations included, tells where words begin and end; names
      // are left to the PER entries, whole.
      if (w.tag != "w" && utf8Characters(w.word).size() >= 2)
        (*words)[w.word] |= 1u << kWordEntry;
      if (w.tag == "ns") (*words)[w.word] |= 1u << kLocationEntry;
      if (w.tag == "nt") (*words)[w.word] |= 1u << kOrganisationEntry;
    }
  }
}

size_t writeSegmentedBio(std::istream& in,
                         const std::map<std::string, std::string>& map,
                         std::ostream& out) {
  std::string line;
  std::vector<SegmentedWord> segmented;
  size_t sentences = 0;
  while (std::getline(in, line)) {
    segmentedWords(line, &segmented);
    bool any = false;
    for (const SegmentedWord& w : segmented) {
      const char* type = w.tag == "nr"   ? "PER"
                         : w.tag == "ns" ? "LOC"
                         : w.tag == "nt" ? "ORG"
                                         : nullptr;
      // Mapping comes before splitting, so the B- and I- tags are dealt out over the characters
      // actually written.
      const std::vector<std::string> chars =
          utf8Characters(map.empty() ? w.word : mapCharacters(w.word, map));
      for (size_t i = 0; i < chars.size(); ++i) {
        out << chars[i] << ' ';
        if (type == nullptr)
          out << 'O';
        else
          out << (i == 0 ? "B-" : "I-") << type;
        out << '\n';
        any = true;
      }
    }
    if (any) {
      out << '\n';
      ++sentences;
    }
  }
  return sentences;
}

bool learnCharacterMap(const std::string& from_bio, const std::string& to_bio,
                       std::map<std::string, std::string>* map,
                       std::string* error) {
  std::ifstream a(from_bio, std::ios::binary), b(to_bio, std::ios::binary);
  if (!a || !b) {
    *error = "cannot open " + (!a ? from_bio : to_bio);
    return false;
  }
  std::map<std::string, std::map<std::string, size_t> > counts;
  std::string x, y;
  size_t line = 0;
  for (;;) {
    // Both files are read in every round before the results are compared, which keeps them in step
    // and shows when one ends first.
    const bool more_a = nextField(a, &x);
    const bool more_b = nextField(b, &y);
    if (more_a != more_b) {
      *error = from_bio + " and " + to_bio + " differ in length";
      return false;
    }
    if (!more_a) break;
    ++line;
    if (x.empty() != y.empty()) {
      *error = from_bio + " and " + to_bio + " do not align at line " +
               std::to_string(line);
      return false;
    }
    if (!x.empty()) ++counts[x][y];
  }
  // Nothing touches `map` before both files have been read to the end, so a failure leaves it
  // unchanged.
  map->clear();
  for (const auto& from : counts) {
    size_t best = 0;
    for (const auto& to : from.second) {
      // The strict comparison lets the first of equal counts stand, and std::map visits them in
      // byte order: with counts 2, 3 and 3 the second target wins.
      if (to.second > best) {
        best = to.second;
        (*map)[from.first] = to.first;
      }
    }
  }
  return true;
}

std::string mapCharacters(const std::string& utf8,
                          const std::map<std::string, std::string>& map) {
  std::string out;
  for (const std::string& c : utf8Characters(utf8)) {
    const auto it = map.find(c);
    out += it == map.end() ? c : it->second;
  }
  return out;
}

}  // namespace ORVEL
