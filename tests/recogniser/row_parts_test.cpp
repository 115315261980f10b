// The recogniser hands a tagger of this library each row as its parts
// and writes it as a text line for any other tagger: both must give the
// same rows, labels and markup, for every character and evidence column,
// NUL bytes included.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "features/feature_index.h"
#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "recogniser/recogniser.h"
#include "recogniser/text_recogniser.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {
namespace {

// Every slot passed on to a tagger of this library, whose kind it hides:
// the recogniser then writes its rows as lines, as for any other tagger.
class LinesTagger : public Tagger {
 public:
  explicit LinesTagger(Tagger* tagger) : t_(tagger) {}

  bool open(const char* arg) override { return t_->open(arg); }
  bool open(int argc, char** argv) override { return t_->open(argc, argv); }
  bool add(const char* line) override { return t_->add(line); }
  bool add(size_t size, const char** columns) override {
    return t_->add(size, columns);
  }
  void close() override { t_->close(); }
  const float* weight_vector() const override { return t_->weight_vector(); }
  void set_vlevel(unsigned int v) override { t_->set_vlevel(v); }
  unsigned int vlevel() const override { return t_->vlevel(); }
  void set_cost_factor(float c) override { t_->set_cost_factor(c); }
  float cost_factor() const override { return t_->cost_factor(); }
  void set_nbest(size_t n) override { t_->set_nbest(n); }
  size_t nbest() const override { return t_->nbest(); }
  size_t size() const override { return t_->size(); }
  size_t xsize() const override { return t_->xsize(); }
  size_t dsize() const override { return t_->dsize(); }
  size_t result(size_t i) const override { return t_->result(i); }
  size_t answer(size_t i) const override { return t_->answer(i); }
  size_t y(size_t i) const override { return t_->y(i); }
  const char* y2(size_t i) const override { return t_->y2(i); }
  const char* yname(size_t i) const override { return t_->yname(i); }
  const char** x(size_t i) const override { return t_->x(i); }
  const char* x(size_t i, size_t j) const override { return t_->x(i, j); }
  size_t ysize() const override { return t_->ysize(); }
  double prob() const override { return t_->prob(); }
  double prob(size_t i) const override { return t_->prob(i); }
  double prob(size_t i, size_t j) const override { return t_->prob(i, j); }
  double alpha(size_t i, size_t j) const override { return t_->alpha(i, j); }
  double beta(size_t i, size_t j) const override { return t_->beta(i, j); }
  double emission_cost(size_t i, size_t j) const override {
    return t_->emission_cost(i, j);
  }
  double next_transition_cost(size_t i, size_t j, size_t k) const override {
    return t_->next_transition_cost(i, j, k);
  }
  double prev_transition_cost(size_t i, size_t j, size_t k) const override {
    return t_->prev_transition_cost(i, j, k);
  }
  double best_cost(size_t i, size_t j) const override {
    return t_->best_cost(i, j);
  }
  const int* emission_vector(size_t i, size_t j) const override {
    return t_->emission_vector(i, j);
  }
  const int* next_transition_vector(size_t i, size_t j,
                                    size_t k) const override {
    return t_->next_transition_vector(i, j, k);
  }
  const int* prev_transition_vector(size_t i, size_t j,
                                    size_t k) const override {
    return t_->prev_transition_vector(i, j, k);
  }
  double Z() const override { return t_->Z(); }
  const char* parse(const char* input, size_t length, char* output,
                    size_t osize) override {
    return t_->parse(input, length, output, osize);
  }
  const char* parse(const char* input, size_t length) override {
    return t_->parse(input, length);
  }
  const char* parse(const char* input) override { return t_->parse(input); }
  bool parse() override { return t_->parse(); }
  bool empty() const override { return t_->empty(); }
  bool clear() override { return t_->clear(); }
  bool next() override { return t_->next(); }
  const char* toString(char* output, size_t size) override {
    return t_->toString(output, size);
  }
  const char* toString() override { return t_->toString(); }
  const char* what() override { return t_->what(); }

 private:
  Tagger* t_;
};

// msra (19 labels) of `xsize` columns: the folded 7 is a person (18), a
// LOC match opens (1) and closes (7) a place, a surname is a person, and
// the class, word and row-pair features move the scores of the rest.
testing::TrainedModel columnsModel(unsigned xsize,
                                   const std::vector<std::string>& templates) {
  testing::TrainedModel m;
  m.xsize = xsize;
  for (int i = 0; i < 19; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "%02d", i);
    m.labels.push_back(name);
  }
  m.templates = templates;
  const int L = 19;
  const struct {
    const char* feature;
    int label;
  } weights[] = {
      {"U00:7", 18}, {"U01:1", 1}, {"U01:4", 7}, {"U02:1", 18},
      {"U03:C", 3},  {"U04:2", 5}, {"U05:D/1", 9}, {"U03:1", 11},
      {"U08:yes", 13},
  };
  int id = 0;
  for (const auto& w : weights) {
    m.features[w.feature] = id;
    m.weights.resize(id + L, 0.0f);
    m.weights[id + w.label] = 4.0f;
    id += L;
  }
  m.features["B"] = id;
  m.weights.resize(id + L * L, 0.0f);
  for (int k = 0; k < L * L; ++k) m.weights[id + k] = 0.125f * (k % 3);
  return m;
}

TEST(RowParts, PartsGiveTheRowsOfTheWrittenLines) {
  const std::string dir = testing::makeTempDir("row-parts");
  EntityDictionary dictionary;
  dictionary.foldWidthOf(kStandardMsra);
  dictionary.add("\xd6\xd0\xb9\xfa", kLocationEntry);  // zhong guo
  dictionary.add("\xb9\xfa\xbc\xd2", kWordEntry);      // guo jia
  dictionary.add("\xbd\xad", kSurnameEntry);           // jiang
  // Rows of every evidence column, the cascade's included, of the first
  // four and "1"s, and of the character and "1"s. (A tagger that is not
  // this library's cannot tell which columns its model reads and gets
  // them all, so each model reads every column it has.)
  const struct {
    unsigned xsize;
    std::vector<std::string> templates;
  } models[] = {
      {13,
       {"U00:%x[0,1]", "U01:%x[0,4]", "U02:%x[0,8]", "U03:%x[0,2]", "U04:%x[0,6]",
        "U05:%x[-1,2]/%x[0,7]", "U06:%x[0,3]/%x[0,5]", "U07:%x[0,12]",
        "U08:%x[0,9]", "B"}},
      {5, {"U00:%x[0,1]", "U01:%x[0,4]", "U03:%x[0,2]", "B"}},
      {1, {"U00:%x[0,0]", "U03:%x[-1,0]/%x[0,0]", "B"}},
  };
  // A NUL byte alone leaves its row without the character and its folded
  // column empty ("1"); a lead byte before a NUL is cut there, its folded
  // column too; a lead byte at a field's end is a character of one byte.
  const std::vector<std::string> lines = {
      "\xd6\xd0\xb9\xfa\xbc\xd2" "7x\xbd\xad\xa3\xb7",
      std::string("\xd6\xd0\xb9\xfa\0" "7\xa3\xc1", 9),
      std::string("\xbd\xad\xd6\0\xb9\xfa" "7", 7),
      std::string("\0\0", 2),
      "\xd6 \xb9\xfa\xd6\xd0\xb9",
      "\xd6\xd0\xa3\xac\xb9\xfa\xa1\xa3\xbd\xad" "7",
  };
  for (size_t m = 0; m < 3; ++m) {
    const std::string path = dir + "/model-msra3ne";
    testing::writeFile(path, testing::trainedModelBytes(
                                 columnsModel(models[m].xsize, models[m].templates)));
    std::unique_ptr<Tagger> parts(createTagger(("-m " + path).c_str()));
    std::unique_ptr<Tagger> inner(createTagger(("-m " + path).c_str()));
    ASSERT_TRUE(parts && inner) << getTaggerError();
    LinesTagger lines_tagger(inner.get());
    // The cascade labels the folded 7 "yes" (a text the tagger copies),
    // all else "no".
    testing::TrainedModel cascade_model;
    cascade_model.xsize = 1;
    cascade_model.labels = {"no", "yes"};
    cascade_model.templates = {"U00:%x[0,0]", "B"};
    cascade_model.features = {{"U00:7", 0}, {"B", 2}};
    cascade_model.weights = {0.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    testing::writeFile(dir + "/cascade", testing::trainedModelBytes(cascade_model));
    std::unique_ptr<Tagger> cascade(createTagger(("-m " + dir + "/cascade").c_str()));
    ASSERT_TRUE(cascade) << getTaggerError();
    for (const TextEncoding encoding : {TextEncoding::kStandard, TextEncoding::kUtf8}) {
      // The first model reads a cluster column: an empty table gives it
      // the unknown path.
      const ClusterTable clusters;
      TextRecogniser by_parts(parts.get(), kStandardMsra, encoding, &dictionary,
                              cascade.get(), &clusters);
      TextRecogniser by_lines(&lines_tagger, kStandardMsra, encoding, &dictionary,
                              cascade.get(), &clusters);
      for (const std::string& line : lines) {
        std::ostringstream a, b;
        ASSERT_TRUE(by_parts.markupLine(line.data(), line.size(), a));
        ASSERT_TRUE(by_lines.markupLine(line.data(), line.size(), b));
        EXPECT_EQ(b.str(), a.str()) << "model " << m;
        // The rows of the line's last sentence are still there.
        ASSERT_EQ(inner->size(), parts->size());
        for (size_t i = 0; i < parts->size(); ++i) {
          for (size_t j = 0; j <= 13; ++j) {
            const char* x = inner->x(i, j);
            const char* y = parts->x(i, j);
            ASSERT_EQ(x == nullptr, y == nullptr)
                << "model " << m << " row " << i << " column " << j;
            if (x) {
              EXPECT_STREQ(x, y) << "model " << m << " row " << i << " column " << j;
            }
          }
          EXPECT_EQ(inner->y(i), parts->y(i)) << "model " << m << " row " << i;
        }
      }
    }
  }
}

// The internal hooks answer for a tagger of this library and refuse any
// other, which then takes the public interface's path.
TEST(RowParts, InternalHooksTellTheLibrarysTaggersFromOthers) {
  const std::string dir = testing::makeTempDir("row-hooks");
  const std::string path = dir + "/model-msra3ne";
  testing::writeFile(path, testing::trainedModelBytes(
                               columnsModel(5, {"U00:%x[0,1]", "U01:%x[0,4]", "B"})));
  std::unique_ptr<Tagger> first(createTagger(("-m " + path).c_str()));
  std::unique_ptr<Tagger> second(createTagger(("-m " + path).c_str()));
  ASSERT_TRUE(first && second) << getTaggerError();
  LinesTagger other(second.get());

  EXPECT_FALSE(RowInput(first.get()).empty());
  EXPECT_TRUE(RowInput(&other).empty());
  EXPECT_TRUE(RowInput(nullptr).empty());
  EXPECT_EQ(nullptr, RowInput(&other).copyText("ab", 2));
  const char* one = byteText('1');
  EXPECT_FALSE(RowInput(&other).addParts(&one, 1));
  EXPECT_EQ(0u, other.size());

  ASSERT_NE(nullptr, featureIndexOf(*first));
  EXPECT_EQ(featureIndexOf(*first), decoderFeatureIndexOf(*first));
  EXPECT_TRUE(featureIndexOf(*first)->readsColumn(4));
  EXPECT_FALSE(featureIndexOf(*first)->readsColumn(2));
  EXPECT_EQ(nullptr, featureIndexOf(other));
  EXPECT_EQ(nullptr, decoderFeatureIndexOf(other));

  EXPECT_FALSE(shareAnswers(&other, first.get()));
  EXPECT_FALSE(shareAnswers(first.get(), &other));
  EXPECT_FALSE(shareAnswers(first.get(), first.get()));
  EXPECT_FALSE(shareAnswers(nullptr, first.get()));
  EXPECT_TRUE(shareAnswers(second.get(), first.get()));

  ASSERT_TRUE(first->add("7 1 1 1 1"));
  ASSERT_TRUE(first->parse());
  EXPECT_NE(0.0, resultCost(*first));
  EXPECT_EQ(0.0, resultCost(other));
}

}  // namespace
}  // namespace ORVEL
