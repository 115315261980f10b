// ner-corpus: turns a UTF-8 BIO corpus into the trainer's column file, or
// into plain lines for the recogniser, in the standard's encoding.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ner_args.h"
#include "ner_corpus.h"
#include "ner_labels.h"
#include "orvel/tagger.h"
#include "recogniser/cascade.h"

namespace {

// Converts a labelled UTF-8 corpus into one of three outputs: plain lines, training rows for a
// cascade model, or the trainer's columns with optional evidence. Option conflicts are settled
// before any file is read, and all inputs are loaded before the output is opened. The sentences
// then pass through one encoded copy, which each of the three writers reads. Once the output is
// open, a failure deletes it, unless it is standard output. Usage errors return 2, other failures
// 1.
const char kUsage[] =
    "usage: ner-corpus [--cut] [--text [--utf8]] [--held-out] [--keep-unknown]\n"
    "                  [--evidence [--dictionary FILE [--own-entities K OUT]]]\n"
    "                  [--cascade MODEL | --cascade-rows] [--clusters FILE]\n"
    "                  STANDARD INPUT.bio OUTPUT\n"
    "  STANDARD  msra (GBK output) or velka (Big5 output)\n"
    "  --cut     cut sentences at the recogniser's sentence delimiters\n"
    "  --text    write each sentence as one plain line instead of the\n"
    "            trainer's \"CHAR LABEL\" columns\n"
    "  --utf8    with --text: keep the lines in UTF-8 (for mivolo --utf8),\n"
    "            every sentence included\n"
    "  --held-out\n"
    "            a column file to score on (orvel-learn -d): labels that\n"
    "            never occur in it are no fault\n"
    "  --evidence  write the evidence columns that mivolo computes (folded\n"
    "            width, character class, dictionary matches) between the\n"
    "            character and its label\n"
    "  --dictionary FILE  the \"WORD TYPE\" entity list of the matches\n"
    "  --own-entities K OUT  add the input's own entities to the dictionary:\n"
    "            the sentences fall into K folds of consecutive sentences,\n"
    "            and each fold's columns see the entities of the others;\n"
    "            OUT receives FILE with every entity of the input added (the\n"
    "            dictionary to tag with)\n"
    "  --cascade MODEL  with --evidence: the label that the cascade model\n"
    "            MODEL gives each character (column 9) after the evidence\n"
    "            columns\n"
    "  --clusters FILE  with --evidence: the cluster columns (10 to 13) of\n"
    "            the clusters of FILE (ner-clusters) after column 9, which\n"
    "            holds \"0\" without --cascade\n"
    "  --cascade-rows  write the cascade model's training file instead: each\n"
    "            character width-folded, as the cascade model reads it, and\n"
    "            its label (labels that never occur are no fault)\n"
    "  --keep-unknown  keep the sentences holding a character the encoding\n"
    "            lacks, each such character written as the byte 0xFF, which\n"
    "            mivolo --utf8 gives the model for it\n"
    "  OUTPUT    file to write, or - for standard output\n"
    "Otherwise sentences holding a character the encoding lacks are left\n"
    "out.\n";

// Gives the exit status, so that callers can write "return fail(...)". An empty remove_path means
// there is nothing to delete, either because the output is not open yet or because it is standard
// output.
int fail(const std::string& message, const std::string& remove_path) {
  if (!remove_path.empty()) std::remove(remove_path.c_str());
  std::cerr << "ner-corpus: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ORVEL;
  bool cut = false;
  bool text = false;
  bool utf8 = false;
  bool held_out = false;
  bool keep_unknown = false;
  bool evidence = false;
  std::string dictionary_path;
  // 0 stands for no --own-entities; the option itself accepts only 2 to 1000.
  size_t own_folds = 0;
  std::string merged_path;
  std::string cascade_path;
  std::string clusters_path;
  bool cascade_rows = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cut") {
      cut = true;
    } else if (a == "--text") {
      text = true;
    } else if (a == "--utf8") {
      utf8 = true;
    } else if (a == "--held-out") {
      held_out = true;
    } else if (a == "--keep-unknown") {
      keep_unknown = true;
    } else if (a == "--evidence") {
      evidence = true;
    } else if (a == "--dictionary") {
      if (i + 1 == argc) {
        std::cerr << "ner-corpus: --dictionary needs a file\n" << kUsage;
        return 2;
      }
      dictionary_path = argv[++i];
    } else if (a == "--cascade") {
      if (i + 1 == argc) {
        std::cerr << "ner-corpus: --cascade needs a model\n" << kUsage;
        return 2;
      }
      cascade_path = argv[++i];
    } else if (a == "--clusters") {
      if (i + 1 == argc) {
        std::cerr << "ner-corpus: --clusters needs a file\n" << kUsage;
        return 2;
      }
      clusters_path = argv[++i];
    } else if (a == "--cascade-rows") {
      cascade_rows = true;
    } else if (a == "--own-entities") {
      char* end = nullptr;
      // The fold count is parsed only when both values are present. Otherwise end stays null, and
      // the test below stops at its first condition before it would read through end.
      const unsigned long k =
          i + 2 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
      // A count such as "5x" fails because end stops at the 'x'. At least two folds are needed,
      // since with one there would be no other fold to take entities from.
      if (i + 2 >= argc || end == argv[i + 1] || *end != '\0' || k < 2 ||
          k > 1000) {
        std::cerr << "ner-corpus: --own-entities needs a fold count from 2 to"
                     " 1000 and an output file\n"
                  << kUsage;
        return 2;
      }
      own_folds = k;
      merged_path = argv[i + 2];
      // Steps over both values, the fold count and the output file.
      i += 2;
    } else {
      // A negative status means the argument was dealt with and parsing continues; anything else
      // is the exit status.
      const int status = otherArgument("ner-corpus", a, kUsage, &args);
      if (status >= 0) return status;
    }
  }
  NerStandard standard;
  if (!standardAndTwoFiles(args, kUsage, &standard)) return 2;
  const std::string& input = args[1];
  const std::string& output = args[2];
  if (cut && text) {
    // The recogniser cuts the plain lines itself.
    std::cerr << "ner-corpus: --cut applies to the column file only\n";
    return 2;
  }

  if (keep_unknown && utf8) {
    std::cerr << "ner-corpus: --keep-unknown applies to encoded output only\n";
    return 2;
  }
  if (utf8 && !text) {
    std::cerr << "ner-corpus: --utf8 applies to the plain lines only\n";
    return 2;
  }
  if (!evidence && !dictionary_path.empty()) {
    std::cerr << "ner-corpus: --dictionary needs --evidence\n";
    return 2;
  }
  // --dictionary in turn needs --evidence, which excludes --text and --cascade-rows. A fold count
  // other than 0 can therefore reach only the column branch below, always with a dictionary
  // loaded.
  if (own_folds != 0 && dictionary_path.empty()) {
    std::cerr << "ner-corpus: --own-entities needs --dictionary\n";
    return 2;
  }
  if (evidence && text) {
    std::cerr << "ner-corpus: --evidence applies to the column file only\n";
    return 2;
  }
  if (!evidence && !cascade_path.empty()) {
    std::cerr << "ner-corpus: --cascade needs --evidence\n";
    return 2;
  }
  if (!evidence && !clusters_path.empty()) {
    std::cerr << "ner-corpus: --clusters needs --evidence\n";
    return 2;
  }
  if (cascade_rows && (evidence || text)) {
    std::cerr << "ner-corpus: --cascade-rows takes neither --evidence nor"
                 " --text\n";
    return 2;
  }

  std::string error;
  EntityDictionary dictionary;
  dictionary.foldWidthOf(static_cast<int>(standard));
  if (!dictionary_path.empty() && !dictionary.load(dictionary_path, &error))
    return fail(error, "");
  ClusterTable clusters;
  if (!clusters_path.empty() && !clusters.load(clusters_path, &error))
    return fail(error, "");
  // A null table says that no cluster file was given, which an empty table could not be told from.
  const ClusterTable* cluster_table = clusters_path.empty() ? nullptr : &clusters;
  // Owned here until the end of main; the column writer gets only the raw pointer, null without
  // --cascade.
  std::unique_ptr<Tagger> cascade;
  if (!cascade_path.empty() && !openCascade(cascade_path, &cascade, &error))
    return fail(error, "");
  std::vector<BioSentence> sentences;
  if (!readBioFile(input, &sentences, &error)) return fail(error, "");

  CharsetEncoder encoder(standard);
  std::vector<BioSentence> encoded;
  if (utf8) {
    // In this branch the encoder is not consulted, so UTF-8 lines can be written even where iconv
    // lacks the conversion, and no sentence is left out.
    encoded = sentences;
    std::cerr << "ner-corpus: " << nerStandardName(standard) << ": "
              << sentences.size() << " sentences read from " << input
              << ", written in UTF-8\n";
  } else {
    if (!encoder.ok()) {
      return fail(std::string("iconv cannot convert UTF-8 to ") +
                      encoder.charset() + ": " + std::strerror(errno),
                  "");
    }
    // The unit depends on the option: characters written as 0xFF with --keep-unknown, whole
    // sentences dropped without it. The message below chooses its words to match.
    size_t left_out = 0;
    encodeSentences(sentences, &encoder, &encoded, &left_out, keep_unknown);
    std::cerr << "ner-corpus: " << nerStandardName(standard) << ": "
              << sentences.size() << " sentences read from " << input << ", "
              << left_out
              << (keep_unknown ? " characters without a " : " left out (a character without a ")
              << encoder.charset() << (keep_unknown ? " code written as 0xFF\n" : " code)\n");
  }

  const bool to_stdout = output == "-";
  std::ofstream file;
  if (!to_stdout) {
    // Truncation comes after every input has been read and encoded, so a corpus that does not
    // parse leaves an earlier output untouched.
    file.open(output, std::ios::binary | std::ios::trunc);
    if (!file) {
      // Nothing is removed here, because the file was never opened for writing.
      return fail("cannot write " + output + ": " + std::strerror(errno), "");
    }
  }
  std::ostream& out = to_stdout ? std::cout : file;
  // From here on, failures pass this path so that no partial output stays behind to be taken for a
  // complete one.
  const std::string remove_path = to_stdout ? "" : output;

  if (text) {
    writePlainText(out, encoded);
  } else if (cascade_rows) {
    ColumnStats stats;
    writeCascadeRows(out, encoded, standard, cut, &stats);
    // Column 9 holds the cascade model's label names, so its numbering of
    // the labels never meets the recogniser's.
    std::cerr << "ner-corpus: wrote " << stats.sentences << " sentences, "
              << stats.characters << " characters for a cascade model"
              << (cut ? " (cut at sentence delimiters)" : "") << '\n';
  } else {
    ColumnStats stats;
    EvidenceBuilder builder(static_cast<int>(standard),
                            dictionary_path.empty() ? nullptr : &dictionary,
                            cluster_table);
    // Declared before the builders that are given their addresses, so the dictionaries are also
    // destroyed after them.
    std::vector<EntityDictionary> fold_dictionaries;
    std::vector<EvidenceBuilder> folds;
    if (own_folds != 0) {
      // Written before any column. The cleanup covers only the main output, so this file stays on
      // disk if a later step fails.
      if (!writeMergedDictionary(dictionary_path, encoded, merged_path,
                                 &error))
        return fail(error, remove_path);
      // With 5 folds, the columns of a sentence in the second fold draw on the entities of the
      // first, third, fourth and fifth. Its own fold's labels are held back, as a sentence to be
      // tagged later has no labels to lend the dictionary.
      fold_dictionaries = foldDictionaries(encoded, own_folds, dictionary);
      // The vector has its final size by now and is not changed afterwards, so the addresses taken
      // here stay valid. The loop variable must stay a reference, or every builder would point to
      // a temporary copy.
      for (const EntityDictionary& d : fold_dictionaries)
        folds.emplace_back(static_cast<int>(standard), &d, cluster_table);
    }
    // Without --evidence the builder passed is null, and without --own-entities the list of folds
    // is empty.
    if (!writeColumns(out, encoded, standard, cut, &stats,
                      evidence ? &builder : nullptr, &folds, cascade.get(),
                      &error))
      return fail(input + ": " + error, remove_path);
    std::cerr << "ner-corpus: wrote " << stats.sentences << " sentences, "
              << stats.characters << " characters"
              << (cut ? " (cut at sentence delimiters; entities split by "
                            "a cut: " +
                            std::to_string(stats.split_entities) + ")"
                      : "")
              << '\n';
    // The trainer numbers labels by rank among those it sees, so a label
    // missing from the file would shift every label after it.
    const std::vector<std::string> names = nerLabelNames(standard);
    // The counts are known only once the rows are written, hence a check after the fact that
    // deletes the file. On standard output the rows have already gone out, and status 1 is the
    // only sign of the failure. Names and counts share one index, so both must keep the same label
    // order.
    for (size_t i = 0; i < names.size(); ++i) {
      if (stats.label_counts[i] == 0 && !held_out) {
        return fail("label " + names[i] +
                        " never occurs; a model trained on this file would "
                        "number its labels differently from the recogniser",
                    remove_path);
      }
    }
  }
  // Forces out what is still buffered before the state is tested. Stream errors persist, so this
  // one test also covers every earlier write; for a file the close can fail too and must come
  // first.
  out.flush();
  if (!to_stdout) file.close();
  if (!out) return fail("error while writing " + output, remove_path);
  return 0;
}
