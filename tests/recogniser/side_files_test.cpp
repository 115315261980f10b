// The files beside a recogniser's model refused when they are not the
// ones it was trained with, or not files at all: through ModelBundle (on
// one worker and on three) and through mivolo, with the manifest the
// build writes and in a directory from before manifests. And a recogniser
// handed a model without the evidence it reads fails with the reason.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "recogniser/model_bundle.h"
#include "recogniser/side_files.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {
namespace {

// Each unigram feature below owns a block of L weights, one for each label, so the weight of label
// k for a feature at offset f sits at f + k. The sizes and offsets in mainModel all follow from
// this.
const int L = 19;  // msra's labels

// Reads a dictionary match column (a LOC word opens at 1 and closes at
// 4), the cascade column ("p" is a one-character person) and a cluster
// column (whole path 0110 also a person).
testing::TrainedModel mainModel() {
  testing::TrainedModel m;
  m.xsize = 14;
  for (int i = 0; i < L; ++i) {
    // "%02d" gives the labels "00" to "18", so a label's index in the weights is also the number
    // in its name.
    char name[8];
    std::snprintf(name, sizeof(name), "%02d", i);
    m.labels.push_back(name);
  }
  m.templates = {"U00:%x[0,4]", "U01:%x[0,9]", "U02:%x[0,13]", "B"};
  // The number beside each feature is where its block starts: 0, 19, 38 and 57, then 76 for the
  // transitions. The blocks must not overlap, and the weights set below rely on these starts.
  m.features = {{"U00:1", 0},      {"U00:4", L},      {"U01:p", 2 * L},
                {"U02:0110", 3 * L}, {"B", 4 * L}};
  // Four blocks of 19 and one 19 by 19 transition table make 76 + 361 = 437 weights. All stay zero
  // but the four set next, so only those four features can pull a character towards a label.
  m.weights.assign(4 * L + L * L, 0.0f);
  m.weights[0 + 1] = 4.0f;
  m.weights[L + 7] = 4.0f;
  m.weights[2 * L + 18] = 4.0f;
  m.weights[3 * L + 18] = 4.0f;
  return m;
}

// Calls the folded 7 "p", all else "n".
testing::TrainedModel cascadeModel(std::vector<std::string> labels = {"n", "p"}) {
  testing::TrainedModel m;
  m.xsize = 1;
  m.labels = labels;
  m.templates = {"U00:%x[0,0]", "B"};
  m.features = {{"U00:7", 0}, {"B", 2}};
  // Two weights for "U00:7" and a 2 by 2 transition table for "B", six in all.
  m.weights.assign(2 + 4, 0.0f);
  // Block 0, label 1: a 7 goes to the second label, whatever it is called. The cases that pass
  // {"B", "I"} therefore change the labels' names and leave the weights alone.
  m.weights[1] = 4.0f;
  return m;
}

// zhong guo (D6D0 B9FA) and bei jing (B1B1 BEA9) are places; x's path
// 0110 makes it a person too.
const char kDictionary[] = "\xd6\xd0\xb9\xfa\tLOC\n\xb1\xb1\xbe\xa9\tLOC\n";
// Three lines of 9, 10 and 9 bytes; the truncation cases cut by these lengths. The x that carries
// path 0110 does not occur in kInput, so the expected output rests on the dictionary and the
// cascade.
const char kClusters[] = "x\t0110\t3\n\xd6\xd0\t1110\t9\n7\t1111\t2\n";
// The literal is split before the 7 because a hex escape takes every hex digit that follows it:
// "\xfa7" would be read as one escape.
const char kInput[] = "\xd6\xd0\xb9\xfa" "7y\n";
// The dictionary word gets labels 01 and 07 and is marked LOC; the 7 is "p" in the cascade column,
// so label 18 marks it PER; y matches none of the weighted features and stays plain.
const char kOutput[] = " [\xd6\xd0\xb9\xfa]/LOC  [7]/PER y\n";

// A directory with the model and its side files, and the manifest when
// asked for.
std::string goodDirectory(bool manifest) {
  const std::string dir = testing::makeTempDir("side-files");
  testing::writeFile(dir + "/model-msra3ne", testing::trainedModelBytes(mainModel()));
  testing::writeFile(dir + "/model-msra3ne.dict", kDictionary);
  testing::writeFile(dir + "/model-msra3ne.clusters", kClusters);
  testing::writeFile(dir + "/model-msra3ne.cascade",
                     testing::trainedModelBytes(cascadeModel()));
  std::string why;
  // The manifest comes last because it records the sizes and checksums of the files as they are at
  // that moment. Writing a side file after this point is how the cases make the two disagree.
  if (manifest) {
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(writeSideManifest(dir + "/model-msra3ne", &why)) << why;
  }
  return dir;
}

// Runs in the directory itself with relative names, so messages name the model without its path.
// Both output streams go to files there, which the tests read afterwards. Gives the exit status,
// or -1 when the shell did not end by exiting.
int runMivolo(const std::string& dir) {
  testing::writeFile(dir + "/in.txt", kInput);
  const std::string command = "cd '" + dir + "' && " + ORVEL_BINARY_DIR +
                              "/mivolo msra in.txt out.txt >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unlinks first so that the content goes into a new file and not into whatever the path named
// before.
void replaceWith(const std::string& path, const std::string& content) {
  ::unlink(path.c_str());
  testing::writeFile(path, content);
}

// The argument is ignored and the answer is fixed, so it matches kDictionary only while both are
// kept in step by hand. It is 22 bytes against 18 in GBK, which is why the manifest case reports a
// size.
std::string utf8Of(const std::string& gbk) {
  (void)gbk;
  // zhong guo, bei jing in UTF-8.
  return "\xe4\xb8\xad\xe5\x9b\xbd\tLOC\n\xe5\x8c\x97\xe4\xba\xac\tLOC\n";
}

// One way to spoil a good directory and the refusal it must bring. spoil gets the model's path and
// adds the suffix itself; named is likewise a suffix, which the tests join to the model's name to
// get the start of the message.
struct BadSide {
  const char* name;
  bool manifest;  // the directory has MODEL.sides
  std::function<void(const std::string& model)> spoil;
  const char* named;   // the file the message names
  const char* reason;  // and a part of what it says
};

const std::vector<BadSide>& badSides() {
  // Static because the lambdas refer to it and live on in the static list after this function
  // returns.
  static const std::string clusters(kClusters);
  // Most faults come twice, since a manifest catches them by size or checksum and without one the
  // content must give them away. Clusters cut to 12 bytes end 3 bytes into the second line, so the
  // missing line end shows. Cut to 9 bytes they are a well-formed table of one line, so that case
  // is listed only with a manifest.
  static const std::vector<BadSide> cases = {
      {"empty clusters", true, [](const std::string& m) { replaceWith(m + ".clusters", ""); },
       ".clusters", "0 bytes, not the"},
      {"empty clusters, no manifest", false,
       [](const std::string& m) { replaceWith(m + ".clusters", ""); }, ".clusters",
       "holds no character"},
      {"truncated clusters", true,
       [&](const std::string& m) { replaceWith(m + ".clusters", clusters.substr(0, 12)); },
       ".clusters", "cut short"},
      {"truncated clusters, no manifest", false,
       [&](const std::string& m) { replaceWith(m + ".clusters", clusters.substr(0, 12)); },
       ".clusters", "no line end"},
      {"clusters cut at a line end", true,
       [&](const std::string& m) { replaceWith(m + ".clusters", clusters.substr(0, 9)); },
       ".clusters", "cut short"},
      {"empty dictionary", true, [](const std::string& m) { replaceWith(m + ".dict", ""); },
       ".dict", "0 bytes"},
      {"empty dictionary, no manifest", false,
       [](const std::string& m) { replaceWith(m + ".dict", ""); }, ".dict", "holds no word"},
      {"dictionary in UTF-8", true,
       [](const std::string& m) { replaceWith(m + ".dict", utf8Of(kDictionary)); }, ".dict",
       "bytes, not the"},
      {"dictionary in UTF-8, no manifest", false,
       [](const std::string& m) { replaceWith(m + ".dict", utf8Of(kDictionary)); }, ".dict",
       "in UTF-8; the msra standard's is in GBK"},
      {"dictionary word not GBK, no manifest", false,
       [](const std::string& m) { replaceWith(m + ".dict", "\xd6\x20\tLOC\n"); }, ".dict",
       ":1: the word is not text in GBK"},
      {"another dictionary of the same size", true,
       [](const std::string& m) {
         std::string other(kDictionary);
         // LOC becomes ORG in the first entry and the file stays at 18 bytes, so the size agrees
         // and only the checksum can tell.
         other.replace(other.find("LOC"), 3, "ORG");
         replaceWith(m + ".dict", other);
       },
       ".dict", "checksum differs"},
      {"wrong cascade model", true,
       [](const std::string& m) {
         replaceWith(m + ".cascade", testing::trainedModelBytes(cascadeModel({"B", "I"})));
       },
       ".cascade", "the model was trained with"},
      {"wrong cascade model, no manifest", false,
       [](const std::string& m) {
         // With no manifest to compare against, the labels are the evidence: the main model has a
         // feature for "p" in the cascade column, and this cascade can only answer B or I.
         replaceWith(m + ".cascade", testing::trainedModelBytes(cascadeModel({"B", "I"})));
       },
       ".cascade", "none of its labels (B I)"},
      {"FIFO dictionary", true,
       [](const std::string& m) {
         ::unlink((m + ".dict").c_str());
         // Opening a FIFO to read waits for a writer, and here there is none, so a loader that
         // simply opened the path would hang the test instead of failing it. ASSERT leaves only
         // this lambda, not the test that called it.
         ASSERT_EQ(0, ::mkfifo((m + ".dict").c_str(), 0600));
       },
       ".dict", "not a regular file"},
      {"FIFO dictionary, no manifest", false,
       [](const std::string& m) {
         ::unlink((m + ".dict").c_str());
         ASSERT_EQ(0, ::mkfifo((m + ".dict").c_str(), 0600));
       },
       ".dict", "not a regular file"},
      {"FIFO clusters, no manifest", false,
       [](const std::string& m) {
         ::unlink((m + ".clusters").c_str());
         ASSERT_EQ(0, ::mkfifo((m + ".clusters").c_str(), 0600));
       },
       ".clusters", "not a regular file"},
      {"dictionary a link to /dev/zero", true,
       [](const std::string& m) {
         ::unlink((m + ".dict").c_str());
         // The link leads to a device that never reaches an end, so reading it whole would not
         // finish. The refusal has to come from the kind of file and not from its content.
         ASSERT_EQ(0, ::symlink("/dev/zero", (m + ".dict").c_str()));
       },
       ".dict", "not a regular file"},
      {"clusters a link to /dev/zero, no manifest", false,
       [](const std::string& m) {
         ::unlink((m + ".clusters").c_str());
         ASSERT_EQ(0, ::symlink("/dev/zero", (m + ".clusters").c_str()));
       },
       ".clusters", "not a regular file"},
      {"manifest of another model", true,
       [](const std::string& m) {
         testing::TrainedModel other = mainModel();
         other.weights[0] = 1.0f;
         // A further feature and L more weights make the model file longer, while .sides still
         // holds the size of the first model. The side files are untouched, so the manifest is the
         // file to be named.
         other.features["U00:9"] = 5 * L;
         other.weights.resize(other.weights.size() + L, 0.0f);
         replaceWith(m, testing::trainedModelBytes(other));
       },
       ".sides", "written for a model of"},
      {"malformed manifest", true,
       [](const std::string& m) { replaceWith(m + ".sides", "orvel-sides 1\ndict 12\n"); },
       ".sides", ":2: expected"},
      {"manifest without the dictionary", true,
       [](const std::string& m) {
         std::string text = testing::readFile(m + ".sides");
         const size_t at = text.find("dict ");
         // Removes the whole line with its line end: "dict 18 ", 16 hex digits and the newline, 25
         // bytes. The rest still parses, and the dictionary is still there, so the message names
         // .dict and not .sides.
         text.erase(at, text.find('\n', at) + 1 - at);
         replaceWith(m + ".sides", text);
       },
       ".dict", "not recorded in"},
      {"FIFO manifest", true,
       [](const std::string& m) {
         ::unlink((m + ".sides").c_str());
         ASSERT_EQ(0, ::mkfifo((m + ".sides").c_str(), 0600));
       },
       ".sides", "not a regular file"},
  };
  return cases;
}

// Its threads read the side files while the taggers open (three
// workers), so the thread sanitizer runs it too.
TEST(SideFiles, BundleRefusesEachBadSideFileNamingIt) {
  for (const BadSide& c : badSides()) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since spoil changes it for good. Both worker counts then load
    // the same spoilt directory.
    const std::string dir = goodDirectory(c.manifest);
    const std::string model = dir + "/model-msra3ne";
    c.spoil(model);
    for (size_t workers : {1u, 3u}) {
      ModelBundle bundle;
      BundleError error;
      EXPECT_FALSE(bundle.load(model, kStandardMsra, workers, &error)) << workers;
      EXPECT_FALSE(error.tagger);
      // Position 0, so the message must open with the full path of the bad file; the reason may
      // stand anywhere after it.
      EXPECT_EQ(0u, error.text.find(model + c.named)) << error.text;
      EXPECT_NE(std::string::npos, error.text.find(c.reason)) << error.text;
      EXPECT_FALSE(bundle.loaded());
    }
  }
}

TEST(SideFiles, MivoloRefusesEachBadSideFileNamingIt) {
  for (const BadSide& c : badSides()) {
    SCOPED_TRACE(c.name);
    // The same cases as for the bundle, so a case added to badSides is checked through both.
    const std::string dir = goodDirectory(c.manifest);
    c.spoil(dir + "/model-msra3ne");
    // mivolo stops before tagging anything, naming the file as it is
    // beside the model.
    EXPECT_EQ(255, runMivolo(dir));
    const std::string stderr_text = testing::readFile(dir + "/stderr.txt");
    EXPECT_EQ(0u, stderr_text.find(std::string("Error: model-msra3ne") + c.named))
        << stderr_text;
    EXPECT_NE(std::string::npos, stderr_text.find(c.reason)) << stderr_text;
  }
}

TEST(SideFiles, BundleLoadsGoodSideFilesWithTheManifestAndWithout) {
  for (bool manifest : {true, false}) {
    SCOPED_TRACE(manifest ? "manifest" : "a directory from before manifests");
    const std::string dir = goodDirectory(manifest);
    const std::string model = dir + "/model-msra3ne";
    // Checks the fixture itself: without this, both rounds could run on the same kind of directory
    // and still pass.
    EXPECT_EQ(manifest, ::access((model + ".sides").c_str(), F_OK) == 0);
    for (size_t workers : {1u, 3u}) {
      ModelBundle bundle;
      BundleError error;
      ASSERT_TRUE(bundle.load(model, kStandardMsra, workers, &error)) << error.text;
      Utf8Recognition r;
      // The same text in UTF-8: zhong guo, 7, y.
      const std::string text = "\xe4\xb8\xad\xe5\x9b\xbd" "7y\n";
      // Asks the last worker, index 0 of one and index 2 of three, so a worker other than the
      // first is seen to have its side files.
      ASSERT_TRUE(bundle.recogniseUtf8(workers - 1, text.data(), text.size(), &r)) << r.error;
      ASSERT_EQ(2u, r.entities.size());
      EXPECT_STREQ("LOC", r.entities[0].type);
      EXPECT_STREQ("PER", r.entities[1].type);
    }
  }
}

TEST(SideFiles, MivoloRunsAlikeWithTheManifestAndWithout) {
  std::string stderr_with;
  // The round with the manifest must come first: it stores the messages that the second round is
  // compared with.
  for (bool manifest : {true, false}) {
    SCOPED_TRACE(manifest ? "manifest" : "a directory from before manifests");
    const std::string dir = goodDirectory(manifest);
    // 1 is the status of a run that worked; a refused side file gives 255.
    EXPECT_EQ(1, runMivolo(dir)) << testing::readFile(dir + "/stderr.txt");
    EXPECT_EQ(kOutput, testing::readFile(dir + "/out.txt"));
    // Nothing is said about a missing manifest: the run's messages are
    // those of a directory that has one.
    const std::string stderr_text = testing::readFile(dir + "/stderr.txt");
    if (manifest)
      stderr_with = stderr_text;
    else
      EXPECT_EQ(stderr_with, stderr_text);
  }
}

TEST(SideFiles, TheManifestRecordsWhatIsBesideTheModel) {
  // Starts without a manifest so that the one read below can only come from the tool. The cascade
  // is then removed, and the expected text has no line for it: an absent side file is left out,
  // not recorded as empty.
  const std::string dir = goodDirectory(false);
  const std::string model = dir + "/model-msra3ne";
  ::unlink((model + ".cascade").c_str());
  // The tool the model build runs.
  const std::string command = std::string(ORVEL_BINARY_DIR) + "/ner-sides '" + model + "'";
  ASSERT_EQ(0, std::system(command.c_str()));
  const std::string dictionary(kDictionary);
  const std::string clusters(kClusters);
  char line[128];
  // The model is recorded by size alone, the side files by size and checksum.
  std::string expected = "orvel-sides 1\nmodel " +
                         std::to_string(testing::readFile(model).size()) + "\n";
  // The checksum is padded to 16 hex digits. The cast is there because uint64_t need not be
  // unsigned long long, which %llx requires.
  std::snprintf(line, sizeof line, "dict %zu %016llx\n", dictionary.size(),
                static_cast<unsigned long long>(checksum64(dictionary.data(), dictionary.size())));
  expected += line;
  std::snprintf(line, sizeof line, "clusters %zu %016llx\n", clusters.size(),
                static_cast<unsigned long long>(checksum64(clusters.data(), clusters.size())));
  expected += line;
  EXPECT_EQ(expected, testing::readFile(model + ".sides"));
  // The temporary file must be gone once the manifest is in place.
  EXPECT_NE(0, ::access((model + ".sides.tmp").c_str(), F_OK));
  // Shorter than a word: FNV-1a 64's published values.
  EXPECT_EQ(0xcbf29ce484222325ull, checksum64("", 0));
  EXPECT_EQ(0xaf63dc4c8601ec8cull, checksum64("a", 1));
  EXPECT_EQ(0x85944171f73967e8ull, checksum64("foobar", 6));
  // Without a model there is nothing to record.
  EXPECT_NE(0, std::system((std::string(ORVEL_BINARY_DIR) + "/ner-sides '" + dir +
                            "/none' 2>/dev/null").c_str()));
}

TEST(SideFiles, TheChecksumIsTheSameInPiecesAndSeesEveryByte) {
  // 45 is no multiple of 4 or 8, so bytes are left over after the last whole word of either size.
  std::string bytes(45, '\0');
  // The multiplier is odd, so no two of the 45 bytes are equal once cut to 8 bits; for example, b
  // = 7 gives 260, stored as 4.
  for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 37 + 1);
  const uint64_t whole = checksum64(bytes.data(), bytes.size());
  // Cut anywhere, in one or two places, as reads of a file come.
  for (size_t a = 0; a <= bytes.size(); ++a) {
    // b starts at a, so the middle piece is empty at first, and the outer pieces are empty at the
    // ends of the ranges: adding nothing must not alter the sum. With a = 10 and b = 17 the pieces
    // are 10, 7 and 28 bytes.
    for (size_t b = a; b <= bytes.size(); b += 7) {
      Checksum64 sum;
      sum.add(bytes.data(), a);
      sum.add(bytes.data() + a, b - a);
      sum.add(bytes.data() + b, bytes.size() - b);
      EXPECT_EQ(whole, sum.value()) << a << " " << b;
    }
  }
  // A changed byte, and a byte fewer, change it.
  for (size_t b = 0; b < bytes.size(); ++b) {
    std::string other = bytes;
    // Flipping the top bit is sure to give a different byte, whatever was there.
    other[b] = static_cast<char>(other[b] ^ 0x80);
    EXPECT_NE(whole, checksum64(other.data(), other.size())) << b;
  }
  EXPECT_NE(whole, checksum64(bytes.data(), bytes.size() - 1));
}

TEST(SideFiles, ARecogniserWithoutTheEvidenceItsModelReadsFails) {
  const std::string dir = goodDirectory(false);
  const std::string model = dir + "/model-msra3ne";
  // Opened directly and not through ModelBundle, so the model has no side files except those
  // passed in as arguments below.
  std::unique_ptr<Tagger> tagger(createTagger(("-m " + model).c_str()));
  std::unique_ptr<Tagger> cascade(createTagger(("-m " + model + ".cascade").c_str()));
  ASSERT_TRUE(tagger && cascade) << getTaggerError();
  // Both stay empty. The last case succeeds with them, so what counts as missing is a null
  // pointer, not a table without entries.
  EntityDictionary dictionary;
  ClusterTable clusters;
  // With all three null the dictionary is the one expected in the message. The other cases take
  // away one piece at a time, and the last takes away none.
  const struct {
    const EntityDictionary* dictionary;
    const ClusterTable* clusters;
    Tagger* cascade;
    const char* missing;  // "" when nothing is
  } cases[] = {
      {nullptr, nullptr, nullptr, "no dictionary (MODEL.dict)"},
      {nullptr, &clusters, cascade.get(), "no dictionary (MODEL.dict)"},
      {&dictionary, nullptr, cascade.get(), "no cluster table (MODEL.clusters)"},
      {&dictionary, &clusters, nullptr, "no cascade model (MODEL.cascade)"},
      {&dictionary, &clusters, cascade.get(), ""},
  };
  const std::string text = "\xe4\xb8\xad\xe5\x9b\xbd" "7y\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    Utf8Recognition r;
    const bool ok = recogniseUtf8(tagger.get(), kStandardMsra, text.data(), text.size(), &r,
                                  c.dictionary, c.cascade, c.clusters);
    EXPECT_EQ(*c.missing == '\0', ok);
    if (*c.missing == '\0') {
      EXPECT_EQ("", r.error);
      continue;
    }
    EXPECT_NE(std::string::npos, r.error.find(c.missing)) << r.error;
    // A failure leaves no partial result: no entities and no markup.
    EXPECT_TRUE(r.entities.empty());
    EXPECT_EQ("", r.markup);
    TextRecogniser recogniser(tagger.get(), kStandardMsra, TextEncoding::kStandard,
                              c.dictionary, c.cascade, c.clusters);
    std::ostringstream out;
    EXPECT_FALSE(recogniser.markupLine("7y", 2, out));
    // Both ways in must give the same reason, word for word.
    EXPECT_EQ(r.error, recogniser.missingEvidence());
    // An empty line too: nothing can be labelled.
    EXPECT_FALSE(recogniser.markupLine("", 0, out));
    // Checked after both calls, so neither the text line nor the empty one wrote anything before
    // failing.
    EXPECT_EQ("", out.str());
  }
}

// A manifest that cannot take its place is reported, and nothing is left
// beside the model.
TEST(SideFiles, AManifestThatCannotReplaceItsFileFailsCleanly) {
  const std::string dir = goodDirectory(false);
  const std::string model = dir + "/model-msra3ne";
  // A directory stands where the manifest should go. A file cannot be renamed onto a directory, so
  // the write gets as far as its last step and fails there, even when the test runs as root.
  ASSERT_EQ(0, ::mkdir(manifestPath(model).c_str(), 0755));
  std::string why;
  EXPECT_FALSE(writeSideManifest(model, &why));
  EXPECT_EQ(0u, why.find(manifestPath(model) + ": cannot rename ")) << why;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The .sides entry is the directory made above. A temporary file left behind would appear as one
  // more name, and a directory that could not be opened would give an empty list; both fail here.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "model-msra3ne", "model-msra3ne.cascade",
                                             "model-msra3ne.clusters", "model-msra3ne.dict",
                                             "model-msra3ne.sides"}));
}

}  // namespace
}  // namespace ORVEL
