// mivolo with a model that reads evidence columns: the rows it builds
// carry the width-folded character and the dictionary matches, the
// dictionary is read from beside the model, and a missing one fails the
// run before any text is tagged. Only the columns a model's templates
// read are computed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "recogniser/cascade.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"

namespace ORVEL {
namespace {

// msra (19 labels): the folded digit 7 is a one-character person (18);
// a LOC dictionary match opens (1) and closes (7) a location.
testing::TrainedModel evidenceModel() {
  testing::TrainedModel m;
  m.xsize = 6;
  for (int i = 0; i < 19; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "%02d", i);
    m.labels.push_back(name);
  }
  m.templates = {"U00:%x[0,1]", "U01:%x[0,4]", "B"};
  const size_t L = 19;
  m.features = {{"U00:7", 0}, {"U01:1", static_cast<int>(L)},
                {"U01:4", static_cast<int>(2 * L)}, {"B", static_cast<int>(3 * L)}};
  m.weights.assign(3 * L + L * L, 0.0f);
  m.weights[0 + 18] = 4.0f;
  m.weights[L + 1] = 4.0f;
  m.weights[2 * L + 7] = 4.0f;
  return m;
}

int runMivolo(const std::string& dir, const std::string& input,
              const std::string& options = "") {
  testing::writeFile(dir + "/in.txt", input);
  const std::string command = "cd " + dir + " && " + ORVEL_BINARY_DIR +
                              "/mivolo " + options +
                              " msra in.txt out.txt >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An input line and the markup mivolo gives it.
struct Marked {
  const char* input;
  const char* output;
};

// mivolo in `dir` marks every input as expected, on one thread and on
// three.
void expectMarked(const std::string& dir, const std::vector<Marked>& cases) {
  for (const char* options : {"", "--thread=3"}) {
    for (const Marked& c : cases) {
      EXPECT_EQ(1, runMivolo(dir, c.input, options))
          << testing::readFile(dir + "/stderr.txt");
      EXPECT_EQ(c.output, testing::readFile(dir + "/out.txt"))
          << c.input << options;
    }
  }
}

TEST(MivoloEvidence, MarksWhatTheEvidenceColumnsImply) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne",
                     testing::trainedModelBytes(evidenceModel()));
  // zhong guo (D6D0 B9FA) is a place of the dictionary.
  testing::writeFile(dir + "/model-msra3ne.dict", "\xd6\xd0\xb9\xfa\tLOC\n");
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      // ASCII 7 and full-width 7 (A3B7) are the same person.
      {"\xd6\xd0\xb9\xfa" "7x\n",
       " [\xd6\xd0\xb9\xfa]/LOC  [7]/PER x\n"},
      {"\xd6\xd0\xb9\xfa\xa3\xb7x\n",
       " [\xd6\xd0\xb9\xfa]/LOC  [\xa3\xb7]/PER x\n"},
      // zhong alone matches nothing.
      {"\xd6\xd0x\n", "\xd6\xd0x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(1, runMivolo(dir, c.input))
        << testing::readFile(dir + "/stderr.txt");
    EXPECT_EQ(c.output, testing::readFile(dir + "/out.txt")) << c.input;
  }
  // A NUL byte is a character too; its row still has every column.
  EXPECT_EQ(1, runMivolo(dir, std::string("\xd6\xd0\xb9\xfa\0" "7\n", 7)));
  EXPECT_EQ(std::string(" [\xd6\xd0\xb9\xfa]/LOC \0 [7]/PER \n", 23),
            testing::readFile(dir + "/out.txt"));
}

// A model of the word and surname columns (xsize 9): a word of two
// characters starting (6) and ending (7) is a place, a surname (8) a
// one-character person.
testing::TrainedModel wordModel() {
  testing::TrainedModel m = evidenceModel();
  m.xsize = 9;
  m.templates = {"U00:%x[0,6]", "U01:%x[0,7]", "U02:%x[0,8]", "B"};
  const int L = 19;
  m.features = {{"U00:2", 0}, {"U01:2", L}, {"U02:1", 2 * L}, {"B", 3 * L}};
  m.weights.assign(3 * L + L * L, 0.0f);
  m.weights[0 + 1] = 4.0f;
  m.weights[L + 7] = 4.0f;
  m.weights[2 * L + 18] = 4.0f;
  return m;
}

TEST(MivoloEvidence, RowsCarryTheWordAndSurnameColumnsAModelReads) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne",
                     testing::trainedModelBytes(wordModel()));
  // zhong guo a word, jiang (BDAD) a surname; the entity types of the
  // dictionary play no part here.
  testing::writeFile(dir + "/model-msra3ne.dict",
                     "\xd6\xd0\xb9\xfa\tWORD\n\xbd\xad\tSURNAME\n");
  EXPECT_EQ(1, runMivolo(dir, "\xd6\xd0\xb9\xfa\xbd\xadx\n"))
      << testing::readFile(dir + "/stderr.txt");
  EXPECT_EQ(" [\xd6\xd0\xb9\xfa]/LOC  [\xbd\xad]/PER x\n",
            testing::readFile(dir + "/out.txt"));
}

TEST(MivoloEvidence, ColumnsReadEndAtTheLastOneATemplateNames) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  const struct {
    std::vector<std::string> templates;
    unsigned xsize;
    size_t read;
  } cases[] = {
      {{"U00:%x[0,0]", "B"}, 13, 0},
      {{"U00:%x[0,1]", "U01:%x[0,4]", "B"}, 6, 4},
      {{"U00:%x[-1,0]/%x[1,2]", "B"}, 13, 2},
      // A pair template reads its columns as well.
      {{"U00:%x[0,0]", "B01:%x[0,3]"}, 13, 3},
      // The cluster columns follow the cascade column.
      {{"U00:%x[0,12]", "B"}, 13, 12},
      {{"U00:%x[0,11]/%x[0,13]", "B"}, 14, kAllEvidenceColumns},
      // Past the last one the recogniser writes "1" anyway.
      {{"U00:%x[0,14]", "B"}, 15, kAllEvidenceColumns},
      // No macro: the fixed set, which reads the character alone.
      {{"U", "B"}, 13, 0},
  };
  for (const auto& c : cases) {
    testing::TrainedModel m;
    m.xsize = c.xsize;
    m.labels = {"O", "X"};
    m.templates = c.templates;
    m.features = {{"B", 0}};
    m.weights.assign(4, 0.0f);
    testing::writeFile(dir + "/model", testing::trainedModelBytes(m));
    std::unique_ptr<Tagger> tagger(createTagger(("-m " + dir + "/model").c_str()));
    ASSERT_TRUE(tagger != nullptr) << getTaggerError();
    EXPECT_EQ(std::min<size_t>(c.xsize - 1, kAllEvidenceColumns),
              evidenceColumns(*tagger));
    EXPECT_EQ(c.read, evidenceColumnsRead(*tagger)) << c.templates[0];
  }
}

// A model of `xsize` columns that reads the character alone: 7 is a
// person.
testing::TrainedModel characterModel(unsigned xsize) {
  testing::TrainedModel m = evidenceModel();
  m.xsize = xsize;
  m.templates = {"U00:%x[0,0]", "B"};
  m.features = {{"U00:7", 0}, {"B", 19}};
  m.weights.assign(19 + 19 * 19, 0.0f);
  m.weights[0 + 18] = 4.0f;
  return m;
}

TEST(MivoloEvidence, ModelOfTheCharacterAloneLabelsWithEveryColumn) {
  // Trained on the recogniser's thirteen columns, reading the first: the
  // rows still have all of them, and the dictionary is still asked for.
  const testing::TrainedModel m = characterModel(13);
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne", testing::trainedModelBytes(m));
  EXPECT_EQ(255, runMivolo(dir, "x\n"));
  testing::writeFile(dir + "/model-msra3ne.dict", "\xd6\xd0\xb9\xfa\tLOC\n");
  EXPECT_EQ(1, runMivolo(dir, "7\xa3\xb7" "7x\n"))
      << testing::readFile(dir + "/stderr.txt");
  // Full-width 7 is not folded: the model does not read the folded column.
  EXPECT_EQ(" [7]/PER \xa3\xb7 [7]/PER x\n", testing::readFile(dir + "/out.txt"));
  // A NUL byte's row has no character column: its first column is the
  // evidence one after it, which is then computed.
  EXPECT_EQ(1, runMivolo(dir, std::string("7\0" "7x\n", 5)));
  EXPECT_EQ(std::string(" [7]/PER  [\0]/PER 7x\n", 21),
            testing::readFile(dir + "/out.txt"));
}

TEST(MivoloEvidence, RefusesToRunWithoutItsDictionary) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne",
                     testing::trainedModelBytes(evidenceModel()));
  EXPECT_EQ(255, runMivolo(dir, "x\n"));
  EXPECT_EQ("Error: model-msra3ne.dict: cannot open for reading\n",
            testing::readFile(dir + "/stderr.txt"));
  EXPECT_EQ("Loading models...", testing::readFile(dir + "/stdout.txt"));
  EXPECT_EQ("", testing::readFile(dir + "/out.txt"));
}

TEST(MivoloEvidence, DictionaryIsReadAlikeOnOneThreadAndOnSeveral) {
  // Several threads read the dictionary while the models open, before it
  // is known whether the model needs it; what a run does must not show it.
  const testing::TrainedModel plain = characterModel(1);
  const std::string place = "\xd6\xd0\xb9\xfa";
  const struct {
    const char* name;
    bool reads;          // the model reads the match columns
    const char* dict;    // null for none, "/" for a directory
    int status;
  } cases[] = {
      {"needed and missing", true, nullptr, 255},
      {"needed and malformed", true, "x\n", 255},
      {"needed and a directory", true, "/", 255},
      {"needed and sound", true, "\xd6\xd0\xb9\xfa\tLOC\n", 1},
      {"not needed and malformed", false, "x\n", 1},
      {"not needed and sound", false, "\xd6\xd0\xb9\xfa\tLOC\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testing::makeTempDir("mivolo-evidence");
    testing::writeFile(dir + "/model-msra3ne",
                       testing::trainedModelBytes(c.reads ? evidenceModel() : plain));
    if (c.dict != nullptr && std::string(c.dict) == "/")
      ASSERT_EQ(0, std::system(("mkdir " + dir + "/model-msra3ne.dict").c_str()));
    else if (c.dict != nullptr)
      testing::writeFile(dir + "/model-msra3ne.dict", c.dict);
    const std::string input = "7" + place + "x\n";
    ASSERT_EQ(c.status, runMivolo(dir, input))
        << testing::readFile(dir + "/stderr.txt");
    const std::string err = testing::readFile(dir + "/stderr.txt");
    const std::string out = testing::readFile(dir + "/out.txt");
    EXPECT_EQ(c.status, runMivolo(dir, input, "-p 3"));
    EXPECT_EQ(err, testing::readFile(dir + "/stderr.txt"));
    EXPECT_EQ(out, testing::readFile(dir + "/out.txt"));
    if (c.status == 1) {
      EXPECT_EQ(c.reads ? " [7]/PER  [" + place + "]/LOC x\n" : " [7]/PER " + place + "x\n",
                out);
    }
  }
}

// A cascade model that calls the folded digit 7 "p" and all else "n", and
// a recogniser's model that reads the cascade column alone (xsize 10): "p"
// there is a one-character person.
testing::TrainedModel cascadeModel() {
  testing::TrainedModel m;
  m.xsize = 1;
  m.labels = {"n", "p"};
  m.templates = {"U00:%x[0,0]", "B"};
  m.features = {{"U00:7", 0}, {"B", 2}};
  m.weights.assign(2 + 4, 0.0f);
  m.weights[1] = 4.0f;
  return m;
}

testing::TrainedModel cascadeReadingModel() {
  testing::TrainedModel m = evidenceModel();
  m.xsize = 10;
  m.templates = {"U00:%x[0,9]", "B"};
  const int L = 19;
  m.features = {{"U00:p", 0}, {"B", L}};
  m.weights.assign(L + L * L, 0.0f);
  m.weights[18] = 4.0f;
  return m;
}

TEST(MivoloEvidence, CascadeColumnHoldsTheCascadeModelsLabels) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne",
                     testing::trainedModelBytes(cascadeReadingModel()));
  testing::writeFile(dir + "/model-msra3ne.dict", "\xd6\xd0\xb9\xfa\tLOC\n");
  // Without its cascade model the run stops before any text is tagged.
  EXPECT_EQ(255, runMivolo(dir, "7x\n"));
  EXPECT_EQ(0u, testing::readFile(dir + "/stderr.txt")
                    .find("Error: cannot open the cascade model "
                          "model-msra3ne.cascade: "))
      << testing::readFile(dir + "/stderr.txt");
  EXPECT_EQ("Loading models...", testing::readFile(dir + "/stdout.txt"));

  testing::writeFile(dir + "/model-msra3ne.cascade",
                     testing::trainedModelBytes(cascadeModel()));
  const std::vector<Marked> cases = {
      {"7x\n", " [7]/PER x\n"},
      // The cascade model reads the folded character: full-width 7 too.
      {"\xa3\xb7x\n", " [\xa3\xb7]/PER x\n"},
      {"x8\n", "x8\n"},
  };
  expectMarked(dir, cases);
}

TEST(MivoloEvidence, CascadeIsOpenedOnlyForAModelThatReadsItsColumn) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/plain", testing::trainedModelBytes(evidenceModel()));
  testing::writeFile(dir + "/reads",
                     testing::trainedModelBytes(cascadeReadingModel()));
  testing::writeFile(dir + "/reads.cascade",
                     testing::trainedModelBytes(cascadeModel()));
  std::unique_ptr<Tagger> plain(createTagger(("-m " + dir + "/plain").c_str()));
  std::unique_ptr<Tagger> reads(createTagger(("-m " + dir + "/reads").c_str()));
  ASSERT_TRUE(plain && reads) << getTaggerError();
  std::unique_ptr<Tagger> cascade;
  std::string why;
  // No plain.cascade exists, and none is asked for.
  EXPECT_TRUE(loadModelCascade(*plain, dir + "/plain", &cascade, &why)) << why;
  EXPECT_FALSE(cascade);
  // A cascade model of two columns could tag none of its rows.
  testing::TrainedModel wide = cascadeModel();
  wide.xsize = 2;
  testing::writeFile(dir + "/reads.cascade", testing::trainedModelBytes(wide));
  EXPECT_FALSE(loadModelCascade(*reads, dir + "/reads", &cascade, &why));
  EXPECT_EQ("the cascade model " + dir + "/reads.cascade reads 2 columns; a "
            "cascade model reads one, the folded character",
            why);
  EXPECT_FALSE(cascade);
  testing::writeFile(dir + "/reads.cascade",
                     testing::trainedModelBytes(cascadeModel()));
  ASSERT_TRUE(loadModelCascade(*reads, dir + "/reads", &cascade, &why)) << why;
  ASSERT_TRUE(cascade);

  EntityDictionary dictionary;
  std::ostringstream out;
  // Without the cascade tagger a model that reads its column cannot tag.
  TextRecogniser without(reads.get(), kStandardMsra, TextEncoding::kStandard,
                         &dictionary);
  EXPECT_FALSE(without.markupLine("7x", 2, out));
  TextRecogniser with(reads.get(), kStandardMsra, TextEncoding::kStandard,
                      &dictionary, cascade.get());
  EXPECT_TRUE(with.markupLine("7x", 2, out));
  EXPECT_EQ(" [7]/PER x", out.str());
}

// A model of the cluster columns (xsize 14): a character whose whole
// path is 0110 is a one-character person, and one whose 4-bit prefix is
// 1110 (a path that goes on) opens a location that the next character
// closes; neither the cascade column nor a cascade model is needed.
testing::TrainedModel clusterModel() {
  testing::TrainedModel m = evidenceModel();
  m.xsize = 14;
  m.templates = {"U00:%x[0,13]", "U01:%x[-1,10]", "U02:%x[0,10]", "B"};
  const int L = 19;
  m.features = {{"U00:0110", 0}, {"U01:1110", L}, {"U02:1110", 2 * L},
                {"B", 3 * L}};
  m.weights.assign(3 * L + L * L, 0.0f);
  m.weights[18] = 4.0f;
  m.weights[L + 7] = 4.0f;
  m.weights[2 * L + 1] = 4.0f;
  return m;
}

TEST(MivoloEvidence, ClusterColumnsComeFromTheTableBesideTheModel) {
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne",
                     testing::trainedModelBytes(clusterModel()));
  testing::writeFile(dir + "/model-msra3ne.dict", "");
  // Without its table, or with a malformed one, the run stops before any
  // text is tagged.
  EXPECT_EQ(255, runMivolo(dir, "7x\n"));
  EXPECT_EQ("Error: model-msra3ne.clusters: cannot open for reading\n",
            testing::readFile(dir + "/stderr.txt"));
  EXPECT_EQ("Loading models...", testing::readFile(dir + "/stdout.txt"));
  testing::writeFile(dir + "/model-msra3ne.clusters", "7\t0110\nx 2\n");
  EXPECT_EQ(255, runMivolo(dir, "7x\n"));
  EXPECT_EQ("Error: model-msra3ne.clusters:2: a path is 1 to 64 bits of 0 and 1\n",
            testing::readFile(dir + "/stderr.txt"));

  // zhong (D6D0) of the long path, the folded 7 of 0110.
  testing::writeFile(dir + "/model-msra3ne.clusters",
                     "7\t0110\t12\n\xd6\xd0\t11100110101\t40\n");
  const std::vector<Marked> cases = {
      {"7x\n", " [7]/PER x\n"},
      {"\xa3\xb7x\n", " [\xa3\xb7]/PER x\n"},
      {"\xd6\xd0x7\n", " [\xd6\xd0x]/LOC  [7]/PER \n"},
      {"x8\n", "x8\n"},
  };
  expectMarked(dir, cases);
}

TEST(MivoloEvidence, ModelOfTheClusterFileReadingTheCharacterNeedsNoTable) {
  // Trained on a file with the cluster columns, reading the first: its
  // rows have every column, and no cluster table is asked for.
  testing::TrainedModel m = evidenceModel();
  m.xsize = 14;
  m.templates = {"U00:%x[0,0]", "B"};
  m.features = {{"U00:7", 0}, {"B", 19}};
  m.weights.assign(19 + 19 * 19, 0.0f);
  m.weights[0 + 18] = 4.0f;
  const std::string dir = testing::makeTempDir("mivolo-evidence");
  testing::writeFile(dir + "/model-msra3ne", testing::trainedModelBytes(m));
  testing::writeFile(dir + "/model-msra3ne.dict", "");
  EXPECT_EQ(1, runMivolo(dir, "7x7\n")) << testing::readFile(dir + "/stderr.txt");
  EXPECT_EQ(" [7]/PER x [7]/PER \n", testing::readFile(dir + "/out.txt"));
}

}  // namespace
}  // namespace ORVEL
