// ner-clusters: the character clusters of mivolo's cluster columns
// (features/clusters.h), learnt from unlabelled text by Brown clustering
// (tools/lib/ner_clusters.h) and written in the standard's encoding.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "features/evidence.h"
#include "ner_args.h"
#include "ner_clusters.h"
#include "ner_corpus.h"
#include "ner_dictionary.h"
#include "ner_labels.h"

namespace {

// Turns unlabelled text into a file of character clusters. Symbols collects the text as sequences
// of encoded, width-folded characters, first from the segmented file and then from the BIO files,
// and numbers them once all text is in. Those numbers index the counts, the paths and the names
// alike, so a symbol keeps one number from counting to output. Bad arguments end the run with
// status 2, failures of files or conversion with status 1. The output is opened only after
// clustering, so an earlier failure leaves an existing file as it was.
const char kUsage[] =
    "usage: ner-clusters [--clusters C] [--min-count N] [--threads T]\n"
    "                    [--bio FILE]... [--map FROM.bio TO.bio]\n"
    "                    STANDARD SEGMENTED.txt OUTPUT\n"
    "  STANDARD       msra (GBK output) or velka (Big5 output)\n"
    "  SEGMENTED.txt  UTF-8 \"word/TAG\" text, read as its characters alone\n"
    "  OUTPUT         \"CHARACTER PATH COUNT\" lines: each width-folded\n"
    "                 character, its bit path and how often it occurs\n"
    "  --clusters C   clusters of the window, the leaves of the tree\n"
    "                 (default 256)\n"
    "  --min-count N  leave out characters seen fewer times (default 1)\n"
    "  --threads T    threads of the merges (default 1; the same file)\n"
    "  --bio FILE     the characters of a UTF-8 BIO corpus join the text\n"
    "                 (its labels are not read)\n"
    "  --map FROM.bio TO.bio  aligned corpora whose characters map the\n"
    "                 segmented text first (simplified to traditional for\n"
    "                 velka)\n";

// Accepts a decimal number only if it fills the whole argument and lies in low..high. "12x" leaves
// end at the 'x' and fails, and an empty argument leaves end at text. A number too large for
// strtoul comes back as the largest unsigned long, which the upper bound then rejects.
bool count(const char* text, unsigned long low, unsigned long high,
           unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

// The text as the folded characters' symbols; a character without a code
// in the encoding ends its sequence.
class Symbols {
 public:
  // Borrows the encoder, which must outlive this object and is also the one whose charset the
  // final report names.
  Symbols(ORVEL::NerStandard standard, ORVEL::CharsetEncoder* encoder)
      : standard_(static_cast<int>(standard)), encoder_(encoder) {}

  // Adds one line or sentence as one or more sequences. With characters A B X C, where X has no
  // code, the text gains A B and C as separate sequences, so B and C never count as neighbours.
  void addText(const std::vector<std::string>& utf8) {
    std::vector<std::string> sequence;
    std::string encoded;
    for (const std::string& c : utf8) {
      if (encoder_->encode(c, &encoded)) {
        sequence.push_back(ORVEL::foldWidth(encoded, standard_));
        continue;
      }
      // Counts occurrences, so the same uncodable character met twice adds two.
      ++left_out_;
      flush(&sequence);
    }
    // Closes the sequence at the end of the input, so that characters of two lines or sentences
    // are never adjacent.
    flush(&sequence);
  }

  // Numbers the characters in byte order, so the numbering and the ties
  // of the clustering depend on the text alone.
  std::vector<std::vector<uint32_t>> numbered(std::vector<std::string>* names) const {
    // The map does both jobs: emplace ignores a character already present, and iteration runs in
    // sorted order, so the numbers can be handed out only after all the text has been seen.
    std::map<std::string, uint32_t> ids;
    for (const auto& s : text_)
      for (const std::string& c : s) ids.emplace(c, 0);
    names->clear();
    for (auto& id : ids) {
      // The number is the index the name is about to get, so (*names)[id] gives the character
      // back.
      id.second = static_cast<uint32_t>(names->size());
      names->push_back(id.first);
    }
    std::vector<std::vector<uint32_t>> sequences;
    for (const auto& s : text_) {
      sequences.emplace_back();
      // Each character was entered above, so this lookup never adds one.
      for (const std::string& c : s) sequences.back().push_back(ids[c]);
    }
    return sequences;
  }
  size_t leftOut() const { return left_out_; }

 private:
  void flush(std::vector<std::string>* sequence) {
    if (!sequence->empty()) text_.push_back(std::move(*sequence));
    // A moved-from vector has an unspecified content, so it is cleared before the caller goes on
    // filling it.
    sequence->clear();
  }

  int standard_;
  ORVEL::CharsetEncoder* encoder_;
  std::vector<std::vector<std::string>> text_;
  size_t left_out_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ORVEL;
  unsigned long window = 256, min_count = 1, threads = 1;
  std::vector<std::string> bio_files;
  std::string map_from, map_to;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--clusters") {
      // The value is consumed only when there is one: has_value is tested first, so argv is not
      // read past its end.
      if (!has_value || !count(argv[++i], 2, 100000, &window)) {
        std::cerr << "ner-clusters: --clusters needs a count from 2 to 100000\n";
        return 2;
      }
    } else if (a == "--min-count") {
      if (!has_value || !count(argv[++i], 1, 1000000000, &min_count)) {
        std::cerr << "ner-clusters: --min-count needs a count of 1 or more\n";
        return 2;
      }
    } else if (a == "--threads") {
      if (!has_value || !count(argv[++i], 1, 256, &threads)) {
        std::cerr << "ner-clusters: --threads needs a count from 1 to 256\n";
        return 2;
      }
    } else if (a == "--bio") {
      if (!has_value) {
        std::cerr << "ner-clusters: --bio needs a file\n" << kUsage;
        return 2;
      }
      bio_files.push_back(argv[++i]);
    } else if (a == "--map") {
      if (i + 2 >= argc) {
        std::cerr << "ner-clusters: --map needs two files\n" << kUsage;
        return 2;
      }
      map_from = argv[++i];
      map_to = argv[++i];
    } else {
      // A status of 0 or more ends the program with that status, a negative one lets the parsing
      // go on.
      const int status = otherArgument("ner-clusters", a, kUsage, &args);
      if (status >= 0) return status;
    }
  }
  NerStandard standard;
  if (!standardAndTwoFiles(args, kUsage, &standard)) return 2;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  std::map<std::string, std::string> map;
  // An empty map_from means that --map was not given; the map then stays empty and the text is
  // left unmapped.
  if (!map_from.empty() && !learnCharacterMap(map_from, map_to, &map, &error)) {
    std::cerr << "ner-clusters: " << error << '\n';
    return 1;
  }
  CharsetEncoder encoder(standard);
  if (!encoder.ok()) {
    std::cerr << "ner-clusters: iconv cannot convert UTF-8 to "
              << encoder.charset() << '\n';
    return 1;
  }
  Symbols text(standard, &encoder);
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::cerr << "ner-clusters: cannot open " << args[1] << '\n';
    return 1;
  }
  std::string line;
  std::vector<SegmentedWord> words;
  while (std::getline(in, line)) {
    segmentedWords(line, &words);
    std::string joined;
    // Joins the words without a separator, so characters on both sides of a word boundary become
    // neighbours in the sequence.
    for (const SegmentedWord& w : words) joined += w.word;
    if (!map.empty()) joined = mapCharacters(joined, map);
    text.addText(utf8Characters(joined));
  }
  // The loop ends in the same way at the end of the file and on a failed read; only bad() tells
  // the second apart, which would otherwise pass for a shorter text.
  if (in.bad()) {
    std::cerr << "ner-clusters: read error on " << args[1] << '\n';
    return 1;
  }
  for (const std::string& path : bio_files) {
    std::vector<BioSentence> sentences;
    if (!readBioFile(path, &sentences, &error)) {
      std::cerr << "ner-clusters: " << error << '\n';
      return 1;
    }
    // The BIO characters go in as they are: the map applies to the segmented text alone.
    for (const BioSentence& s : sentences) text.addText(s.chars);
  }

  std::vector<std::string> names;
  const std::vector<std::vector<uint32_t>> sequences = text.numbered(&names);
  ClusterCounts counts = countSequences(sequences, names.size());
  uint64_t characters = 0;
  for (uint64_t& n : counts.unigrams) {
    // The total is taken before rare characters are zeroed. With --min-count 5, a character seen 4
    // times still adds 4 to the reported total, and its own count then becomes 0.
    characters += n;
    if (n < min_count) n = 0;
  }
  const std::vector<std::string> paths = brownClusters(counts, window, threads);

  // By path, then the more frequent first: a cluster reads as a block.
  std::vector<uint32_t> order;
  // An empty path marks a character that was not clustered; it gets no output line but still
  // counts among the distinct ones reported.
  for (uint32_t w = 0; w < names.size(); ++w)
    if (!paths[w].empty()) order.push_back(w);
  // Stability settles the remaining ties: characters with equal path and count keep their number
  // order, which is byte order, so the same text gives the same file.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    if (paths[x] != paths[y]) return paths[x] < paths[y];
    return counts.unigrams[x] > counts.unigrams[y];
  });
  const std::string& output = args[2];
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "ner-clusters: cannot write " << output << '\n';
    return 1;
  }
  size_t longest = 0;
  for (uint32_t w : order) {
    out << names[w] << '\t' << paths[w] << '\t' << counts.unigrams[w] << '\n';
    longest = std::max(longest, paths[w].size());
  }
  // Buffered bytes may reach the disk only here, so the stream is tested after closing, and an
  // incomplete file is deleted.
  out.close();
  if (!out) {
    std::remove(output.c_str());
    std::cerr << "ner-clusters: error while writing " << output << '\n';
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The cluster count is capped at the number of clustered characters, as 40 characters cannot
  // fill 256 clusters. The time is rounded to tenths: 12.36 s becomes 123.6 + 0.5, cut to 124,
  // printed as 12.4.
  std::cerr << "ner-clusters: " << nerStandardName(standard) << ": " << characters
            << " characters, " << order.size() << " of " << names.size()
            << " distinct clustered into " << std::min<size_t>(window, order.size())
            << ", paths up to " << longest << " bits, " << text.leftOut()
            << " characters without a " << encoder.charset() << " code; "
            << static_cast<long>(seconds * 10 + 0.5) / 10.0 << " s\n";
  return 0;
}
