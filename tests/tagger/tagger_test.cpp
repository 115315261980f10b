/*
 * Checks the tagger from end to end: a test describes a tiny model, writes it to a temporary
 * directory, opens it, adds rows, parses, and compares the accessors with results worked out by
 * hand from the chosen feature ids and weights. Results are read only for rows that a parse has
 * covered; rows added later, cleared or never parsed must read as zero or null. The main path is
 * createTagger(), add(), parse() and the readers, with clear() between sentences. Some tests go
 * through TaggerImpl instead, to add ready-cut columns or to read sentences from a stream. The
 * rest check stream splitting without a model, the summing helper and the texts of creation
 * errors.
 */
#include "tagger/tagger_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"

namespace ORVEL {
namespace {

using testing::PackedModel;
using testing::TrainedModel;

// Copies an id array up to its closing -1. A null pointer gives an empty vector too, so a test
// that must tell "no such node or edge" from "no features" compares the pointer itself.
std::vector<int> list(const int* ids) {
  std::vector<int> out;
  if (!ids) return out;
  for (; *ids != -1; ++ids) out.push_back(*ids);
  return out;
}

class TaggerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::makeTempDir("tagger"); }

  // A tagger over a model of the standard holding `model`.
  std::unique_ptr<Tagger> open(PackedModel model, const std::string& options = "") {
    // The name depends only on the standard, so a second call in the same test writes the same
    // path again. A test that changes a weight and calls open() once more therefore reads the
    // changed model.
    const std::string name =
        dir_ + (model.standard == 1 ? "/model-msra3ne" : "/model-velka3ne");
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed open thus comes back as a null pointer for the test to
    // check.
    EXPECT_TRUE(testing::writePackedModel(name, model));
    Tagger* t = createTagger(("-m " + name + " " + options).c_str());
    EXPECT_NE(nullptr, t) << getTaggerError();
    return std::unique_ptr<Tagger>(t);
  }

  std::string dir_;
};

// Every expected string is put in the model with its own id, so the node's
// id list shows which strings were built, and in which order.
struct FeatureCase {
  // Standard 1 goes with 19 labels and standard 0 with 16, which is also the distance between
  // feature ids in the test.
  int standard;
  std::vector<std::string> tokens;
  // The row whose node is inspected; its neighbours supply the context. For {"X", "Y"} and row 1,
  // "U01:X" comes from the row before and "U03:_B+1" from beyond the end.
  size_t row;
  std::vector<std::string> strings;
};

TEST_F(TaggerTest, FixedFeatureSetsBuildTheirStrings) {
  // Places outside the sentence count outward from its edges: for a, b, c at row 1, two rows back
  // is _B-1, while for a lone X at row 0 it is _B-2. Standard 1 builds no U00, U04, U05 or U08
  // string.
  const FeatureCase cases[] = {
      {0, {"X"}, 0,
       {"U00:_B-2", "U01:_B-1", "U02:X", "U03:_B+1", "U04:_B+2",
        "U05:_B-2/_B-1", "U06:_B-1/X", "U07:X/_B+1", "U08:_B+1/_B+2",
        "U09:_B-1/_B+1"}},
      {1, {"X"}, 0,
       {"U01:_B-1", "U02:X", "U03:_B+1", "U06:_B-1/X", "U07:X/_B+1",
        "U09:_B-1/_B+1"}},
      {1, {"X", "Y"}, 1,
       {"U01:X", "U02:Y", "U03:_B+1", "U06:X/Y", "U07:Y/_B+1", "U09:X/_B+1"}},
      {0, {"a", "b", "c"}, 1,
       {"U00:_B-1", "U01:a", "U02:b", "U03:c", "U04:_B+1", "U05:_B-1/a",
        "U06:a/b", "U07:b/c", "U08:c/_B+1", "U09:a/c"}},
  };
  for (const FeatureCase& c : cases) {
    PackedModel model;
    model.standard = c.standard;
    // Each row feature owns L consecutive weights, one for each label, so ids advance by L. For
    // standard 1 the six strings take 0, 19, 38, 57, 76 and 95, and "B" follows at 114.
    const int L = c.standard == 1 ? 19 : 16;
    std::vector<int> expected;
    int id = 0;
    for (const std::string& s : c.strings) {
      model.features[s] = id;
      expected.push_back(id);
      id += L;
    }
    model.features["B"] = id;
    auto tagger = open(model);
    ASSERT_TRUE(tagger);
    for (const std::string& token : c.tokens) tagger->add(token.c_str());
    ASSERT_TRUE(tagger->parse());
    // The list holds the features' first ids without the label added, so the first and the last
    // label must give the same list.
    for (int y : {0, L - 1})
      EXPECT_EQ(expected, list(tagger->emission_vector(c.row, y)))
          << "standard " << c.standard << " row " << c.row;
    // Row 0 has no row before it, so transitions are looked at only from row 1 on. The list holds
    // the bare id of "B", whatever the two labels are.
    if (c.row > 0) {
      EXPECT_EQ(std::vector<int>{id},
                list(tagger->prev_transition_vector(c.row, 0, L - 1)));
      // The same gap between two rows, read from its left side: the row before must list the same
      // feature for its outgoing edges.
      EXPECT_EQ(std::vector<int>{id},
                list(tagger->next_transition_vector(c.row - 1, 2, 0)));
    }
  }
}

TEST_F(TaggerTest, LongObservationsMakeWholeStrings) {
  // A token of 3000 bytes must reach the lookup whole, both alone and as the second half of a
  // pair. If either string were cut short it would miss its feature, and 0 or 19 would be absent
  // from the list.
  const std::string big(3000, 'x');
  PackedModel model;
  model.standard = 1;
  model.features["U02:" + big] = 0;
  model.features["U06:_B-1/" + big] = 19;
  auto tagger = open(model);
  ASSERT_TRUE(tagger);
  tagger->add(big.c_str());
  ASSERT_TRUE(tagger->parse());
  EXPECT_EQ((std::vector<int>{0, 19}), list(tagger->emission_vector(0, 0)));
}

TEST_F(TaggerTest, LinesAreCutAtBlanksAndTabs) {
  // Lines around and across the sixteen-byte blocks the cut reads.
  struct CutCase {
    std::string line;
    std::vector<std::string> columns;
  };
  // After fifteen letters the blank is the last byte of the first block; after sixteen it is the
  // first byte of the second.
  const std::string fifteen(15, 'f'), sixteen(16, 's');
  const std::vector<CutCase> cases = {
      {"a", {"a"}},
      {"a b\tc", {"a", "b", "c"}},
      {"  \t a  \t\tbb \t ", {"a", "bb"}},
      {fifteen + " x", {fifteen, "x"}},
      {sixteen + " x", {sixteen, "x"}},
      {"x " + fifteen + sixteen + "\t" + sixteen, {"x", fifteen + sixteen, sixteen}},
      {std::string(15, ' ') + "y" + std::string(16, '\t') + "z", {"y", "z"}},
      {"\xd6\xd0 \xd6\xd0 C 0 1 0 1 1 1 1 1 1 1",
       {"\xd6\xd0", "\xd6\xd0", "C", "0", "1", "0", "1", "1", "1", "1", "1",
        "1", "1"}},
  };
  // One tagger serves all cases, and clear() before each line makes that line row 0 again.
  auto tagger = open(PackedModel{0, {}, {}});
  for (const CutCase& c : cases) {
    tagger->clear();
    ASSERT_TRUE(tagger->add(c.line.c_str())) << c.line;
    std::vector<std::string> got;
    // x() gives null one past the last column, which is what ends this loop.
    for (size_t j = 0; tagger->x(0, j) != nullptr; ++j) got.push_back(tagger->x(0, j));
    EXPECT_EQ(c.columns, got) << c.line;
  }
  // A line of blanks is a row without columns, which the model refuses.
  tagger->clear();
  EXPECT_FALSE(tagger->add(" \t "));
  EXPECT_EQ(0u, tagger->size());
  // At most 8192 columns are taken; the last one still ends at its blank.
  std::string many;
  // Even columns are "a" and odd ones "bc", so column 8191 must read "bc". Column 8192 is written
  // in the line but lies past the limit and must read as null.
  for (int k = 0; k < 9000; ++k) many += k % 2 ? "bc " : "a\t";
  tagger->clear();
  ASSERT_TRUE(tagger->add(many.c_str()));
  EXPECT_STREQ("a", tagger->x(0, 0));
  EXPECT_STREQ("bc", tagger->x(0, 8191));
  EXPECT_EQ(nullptr, tagger->x(0, 8192));
}

// The recogniser hands its rows as their parts (the character and its
// evidence columns) and ones; the tagger must make of them the rows it
// makes of the written lines.
TEST_F(TaggerTest, PartsRowsAreTheRowsOfTheirLines) {
  const std::string fifteen(15, 'f'), sixteen(16, 's');
  typedef std::vector<std::string> Row;  // its parts; "1"s up to 13 columns
  const std::vector<std::vector<Row>> sentences = {
      {{"X"}},
      {{"\xd6\xd0"}, {"X"}, {"\xd6\xd0"}},
      {{"ab"}, {fifteen}, {sixteen}, {fifteen + sixteen}, {"Y"}},
      // Parts of one byte, of two and longer, up to a row of parts alone.
      {{"\xd6\xd0", "\xd6\xd0", "C", "0", "\xff"},
       {"X", "X", "L"},
       {"Y", fifteen, "P", sixteen, "1", "2", "\x80", "4", "5", "6", "7", "8", "9"},
       {"\xd6\xd0", "ab", "cd", "ef", "gh", "ij", "kl", "mn", "op"}},
  };
  // Both standards are run because they differ in label count and in the strings they build.
  for (int standard : {0, 1}) {
    PackedModel model;
    model.standard = standard;
    const int L = standard == 1 ? 19 : 16;
    const std::vector<std::string> strings = {
        "U02:X", "U02:\xd6\xd0", "U01:X", "U03:X", "U06:\xd6\xd0/X", "U07:X/Y"};
    int id = 0;
    for (const std::string& f : strings) {
      model.features[f] = id;
      // The weights differ between labels so that the labelling depends on which features were
      // found. With id 19 and label 2 the weight is 0.25 * ((19 + 6) % 7) = 1.0.
      for (int y = 0; y < L; ++y) model.weights[id + y] = 0.25f * ((id + 3 * y) % 7);
      id += L;
    }
    model.features["B"] = id;
    for (int k = 0; k < L * L; ++k) model.weights[id + k] = 0.125f * (k % 5);
    auto lines = open(model);
    auto parts = open(model);
    ASSERT_TRUE(lines && parts);
    // Parts are added through TaggerImpl, so the pointer from open() is cast down to it; both
    // pointers name the same tagger, and `parts` keeps the ownership.
    TaggerImpl* impl = dynamic_cast<TaggerImpl*>(parts.get());
    ASSERT_NE(nullptr, impl);
    for (const std::vector<Row>& sentence : sentences) {
      lines->clear();
      parts->clear();
      for (const Row& row : sentence) {
        std::string line;
        std::vector<const char*> columns;
        for (const std::string& part : row) {
          line += (line.empty() ? "" : " ") + part;
          // A one-byte part takes its text from byteText(), which needs no tagger; a longer one is
          // copied through the tagger that will hold the row. The cast to unsigned char keeps
          // bytes such as \x80 and \xff from turning negative where char is signed.
          columns.push_back(part.size() == 1
                                ? TaggerImpl::byteText(static_cast<unsigned char>(part[0]))
                                : impl->copyText(part.data(), part.size()));
        }
        // Pads the written line and the column list alike: {"X", "X", "L"} gets ten "1" columns,
        // and a row of thirteen parts gets none.
        for (size_t k = row.size(); k < 13; ++k) {
          line += " 1";
          columns.push_back(TaggerImpl::byteText('1'));
        }
        ASSERT_TRUE(lines->add(line.c_str()));
        ASSERT_TRUE(impl->addParts(columns.data(), columns.size()));
      }
      ASSERT_TRUE(lines->parse());
      ASSERT_TRUE(parts->parse());
      ASSERT_EQ(lines->size(), parts->size());
      for (size_t i = 0; i < lines->size(); ++i) {
        // Goes one past the thirteen columns, so that both taggers must also agree on the null
        // that ends a row.
        for (size_t j = 0; j < 14; ++j) {
          const char* a = lines->x(i, j);
          const char* b = parts->x(i, j);
          ASSERT_EQ(a == nullptr, b == nullptr) << "row " << i << " column " << j;
          if (a) {
            EXPECT_STREQ(a, b) << "row " << i << " column " << j;
          }
        }
        EXPECT_STREQ(lines->y2(i), parts->y2(i)) << "standard " << standard;
        for (int y : {0, L - 1})
          EXPECT_EQ(list(lines->emission_vector(i, y)),
                    list(parts->emission_vector(i, y)));
      }
      // Compared without a tolerance: equal rows under equal models must go through the same
      // arithmetic.
      EXPECT_EQ(lines->prob(), parts->prob());
    }
  }
}

TEST_F(TaggerTest, PartsRowsTooShortForTheModelAreLeftToAdd) {
  TrainedModel m;
  // The model needs three columns in a row. With two labels, "U00:1" owns weights 0 and 1, and "B"
  // owns the 2 * 2 from index 2 on, which makes six.
  m.xsize = 3;
  m.labels = {"N", "V"};
  m.templates = {"U00:%x[0,2]", "B"};
  m.features = {{"U00:1", 0}, {"B", 2}};
  m.weights.assign(6, 0.0f);
  const std::string name = dir_ + "/model";
  testing::writeFile(name, testing::trainedModelBytes(m));
  std::unique_ptr<Tagger> tagger(createTagger(("-m " + name).c_str()));
  ASSERT_TRUE(tagger) << getTaggerError();
  TaggerImpl* impl = dynamic_cast<TaggerImpl*>(tagger.get());
  ASSERT_NE(nullptr, impl);
  const char* columns[] = {impl->copyText("ab", 2), TaggerImpl::byteText('1'),
                           TaggerImpl::byteText('1')};
  // Two columns are fewer than the model's three: the call returns false and adds no row, so the
  // same pointers can be offered again with the third one included.
  EXPECT_FALSE(impl->addParts(columns, 2));
  EXPECT_EQ(0u, tagger->size());
  EXPECT_TRUE(impl->addParts(columns, 3));
  EXPECT_EQ(1u, tagger->size());
  EXPECT_STREQ("ab", tagger->x(0, 0));
  EXPECT_STREQ("1", tagger->x(0, 2));
}

TEST_F(TaggerTest, LatticeShape) {
  auto tagger = open(PackedModel{0, {}, {}});
  ASSERT_TRUE(tagger);
  for (const char* t : {"a", "b", "c", "d", "e"}) tagger->add(t);
  ASSERT_TRUE(tagger->parse());
  ASSERT_EQ(16u, tagger->ysize());
  // Five rows of 16 labels make 80 nodes. The four gaps between rows have 16 * 16 edges each,
  // which makes 1024.
  size_t nodes = 0, paths = 0;
  for (size_t i = 0; i < tagger->size(); ++i)
    for (size_t j = 0; j < 16; ++j) {
      ++nodes;
      EXPECT_EQ(std::vector<int>{}, list(tagger->emission_vector(i, j)));
      // A non-null pointer marks an edge that exists, even though this model has no feature to
      // list on it. The last row has no outgoing edges and adds nothing to the count.
      for (size_t k = 0; k < 16; ++k)
        if (tagger->next_transition_vector(i, j, k)) ++paths;
      // Label 16 is one past the last, so the answer is null and not an edge of some other node.
      EXPECT_EQ(nullptr, tagger->next_transition_vector(i, j, 16));
      EXPECT_EQ(0.0, tagger->emission_cost(i, j));
    }
  EXPECT_EQ(80u, nodes);
  EXPECT_EQ(1024u, paths);
  EXPECT_EQ(nullptr, tagger->prev_transition_vector(0, 0, 0));
  EXPECT_EQ(nullptr, tagger->next_transition_vector(4, 0, 0));
}

TEST_F(TaggerTest, ViterbiPicksTheBestAndBreaksTiesLow) {
  // Row features: a prefers labels 3 and 5 equally; b prefers 7.
  PackedModel model;
  model.standard = 1;
  // A weight's index is the feature's first id plus the label, so 0 + 3 and 0 + 5 belong to
  // "U02:a" and 19 + 7 to "U02:b". "B" starts at 38, after two blocks of 19.
  model.features = {{"U02:a", 0}, {"U02:b", 19}, {"B", 38}};
  model.weights = {{0 + 3, 2.0f}, {0 + 5, 2.0f}, {19 + 7, 1.0f}};
  auto tagger = open(model);
  ASSERT_TRUE(tagger);
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  // Labels 3 and 5 both score 2.0, and the lower number must win.
  EXPECT_EQ(3u, tagger->y(0));
  EXPECT_DOUBLE_EQ(2.0, tagger->best_cost(0, 3));

  tagger->clear();
  tagger->add("a");
  tagger->add("b");
  ASSERT_TRUE(tagger->parse());
  EXPECT_EQ(3u, tagger->y(0));
  EXPECT_EQ(7u, tagger->y(1));
  // The best cost sums the whole path up to the node: 2.0 for row 0 plus 1.0 for label 7 in row 1.
  EXPECT_DOUBLE_EQ(3.0, tagger->best_cost(1, 7));

  // A transition bonus from 5 to 7 turns the tie.
  model.weights[38 + 5 * 19 + 7] = 0.5f;
  tagger = open(model);
  tagger->add("a");
  tagger->add("b");
  ASSERT_TRUE(tagger->parse());
  // The path 5, 7 now scores 2.0 + 0.5 + 1.0 = 3.5 against 3.0 for 3, 7. The bonus sits at 38 + 5
  // * 19 + 7 = 140: the left label times 19, plus the right one.
  EXPECT_EQ(5u, tagger->y(0));
  EXPECT_EQ(7u, tagger->y(1));
  // Both accessors take the row, its own label and then the neighbour's label, so (1, 7, 5)
  // backwards and (0, 5, 7) forwards name one edge.
  EXPECT_DOUBLE_EQ(0.5, tagger->prev_transition_cost(1, 7, 5));
  EXPECT_DOUBLE_EQ(0.5, tagger->next_transition_cost(0, 5, 7));
}

// Every transition accessor answers for the lattice of the last parse: a
// row added since, or rows never parsed, give the zero value.
struct TransitionReading {
  double prev_cost;
  double next_cost;
  std::vector<int> prev_ids;
  std::vector<int> next_ids;
};

// Reads one label pair in both directions: the prev calls take k as the label of row i - 1, the
// next calls as that of row i + 1. The id lists pass through list(), so here null and empty look
// alike.
TransitionReading readTransition(const Tagger& t, size_t i, size_t j,
                                 size_t k) {
  return {t.prev_transition_cost(i, j, k), t.next_transition_cost(i, j, k),
          list(t.prev_transition_vector(i, j, k)),
          list(t.next_transition_vector(i, j, k))};
}

// Zero means a cost of 0.0 and a null id pointer. The pointers are asked for again directly,
// because the vectors in the reading cannot show a null.
void expectZero(const Tagger& t, size_t i, size_t j, size_t k,
                const std::string& where) {
  const TransitionReading r = readTransition(t, i, j, k);
  EXPECT_EQ(0.0, r.prev_cost) << where;
  EXPECT_EQ(0.0, r.next_cost) << where;
  EXPECT_EQ(nullptr, t.prev_transition_vector(i, j, k)) << where;
  EXPECT_EQ(nullptr, t.next_transition_vector(i, j, k)) << where;
}

TEST_F(TaggerTest, TransitionAccessorsAnswerForTheLastParse) {
  PackedModel model;
  model.standard = 1;
  model.features = {{"U02:a", 0}, {"U02:b", 19}, {"B", 38}};
  // Row "a" prefers label 5, row "b" label 7, and the edge between them carries 0.5, so a wrongly
  // zeroed answer cannot pass for the real one.
  model.weights = {{0 + 5, 1.0f}, {19 + 7, 1.0f}, {38 + 5 * 19 + 7, 0.5f}};
  // Plain, verbose and n-best parsing must all give the same transition answers.
  for (const char* mode : {"", "-v 1", "-n 2"}) {
    // Read before the extra row or only after it: the same answers.
    for (const bool read_first : {false, true}) {
      const std::string where =
          std::string("mode '") + mode + (read_first ? "' read first" : "'");
      auto tagger = open(model, mode);
      ASSERT_TRUE(tagger);
      tagger->add("a");
      tagger->add("b");
      expectZero(*tagger, 1, 7, 5, where + ", fresh");
      expectZero(*tagger, 0, 5, 7, where + ", fresh");
      EXPECT_EQ(0.0, tagger->emission_cost(1, 7)) << where;
      ASSERT_TRUE(tagger->parse());
      if (read_first) {
        EXPECT_EQ(0.5, tagger->prev_transition_cost(1, 7, 5));
      }
      // The new row raises size() to 3 while the lattice still covers two rows, so size() alone
      // does not tell which rows may be read.
      tagger->add("b");
      EXPECT_EQ(3u, tagger->size());
      EXPECT_EQ(0.5, tagger->prev_transition_cost(1, 7, 5)) << where;
      EXPECT_EQ(0.5, tagger->next_transition_cost(0, 5, 7)) << where;
      EXPECT_EQ(std::vector<int>{38},
                list(tagger->prev_transition_vector(1, 7, 5))) << where;
      EXPECT_EQ(std::vector<int>{38},
                list(tagger->next_transition_vector(0, 5, 7))) << where;
      // Row 1 ended the parsed sentence; row 2 was never parsed.
      EXPECT_EQ(0.0, tagger->next_transition_cost(1, 5, 7)) << where;
      EXPECT_EQ(nullptr, tagger->next_transition_vector(1, 5, 7)) << where;
      expectZero(*tagger, 2, 7, 5, where + ", extra row");
      EXPECT_EQ(0.0, tagger->emission_cost(2, 7)) << where;
      EXPECT_EQ(0.0, tagger->prob(2, 7)) << where;

      // The same two rows again, not yet parsed: row numbers and texts match the old lattice, yet
      // none of its values may show through.
      tagger->clear();
      tagger->add("a");
      tagger->add("b");
      expectZero(*tagger, 1, 7, 5, where + ", after clear");
      expectZero(*tagger, 0, 5, 7, where + ", after clear");
      ASSERT_TRUE(tagger->parse());
      EXPECT_EQ(0.5, tagger->prev_transition_cost(1, 7, 5)) << where;
    }
  }
}

// The rows' strings belong to the model's pool, so closing or reopening
// leaves no row behind to read.
TEST_F(TaggerTest, CloseAndReopenStartFromAnEmptySentence) {
  PackedModel model;
  model.standard = 1;
  model.features = {{"U02:a", 0}};
  model.weights = {{0 + 5, 1.0f}};
  const std::string name = dir_ + "/model-msra3ne";
  ASSERT_TRUE(testing::writePackedModel(name, model));
  // Both ways of dropping the model are tried on a tagger that holds a parsed sentence.
  for (const bool reopen : {false, true}) {
    auto tagger = open(model, "-v 1");
    ASSERT_TRUE(tagger);
    tagger->add("a x");
    tagger->add("a y");
    ASSERT_TRUE(tagger->parse());
    if (reopen) {
      ASSERT_TRUE(tagger->open(("-m " + name).c_str()));
    } else {
      tagger->close();
    }
    EXPECT_EQ(0u, tagger->size());
    EXPECT_TRUE(tagger->empty());
    EXPECT_EQ(nullptr, tagger->x(0, 0));
    EXPECT_EQ(nullptr, tagger->x(0));
    // Before the close or reopen this cost was 1.0 and y(0) was 5, so zeros here show that the old
    // lattice is gone.
    EXPECT_EQ(0.0, tagger->emission_cost(0, 5));
    EXPECT_EQ(0.0, tagger->prev_transition_cost(1, 5, 5));
    EXPECT_EQ(0u, tagger->y(0));
    if (reopen) {
      // The reopen passes no -v 1, and the empty sentence is a lone line feed without the "#
      // 1.000000" header that a verbose parse of an empty sentence prints.
      EXPECT_STREQ("\n", tagger->toString());
      tagger->add("a z");
      ASSERT_TRUE(tagger->parse());
      EXPECT_EQ(1u, tagger->size());
      EXPECT_STREQ("z", tagger->x(0, 1));
      EXPECT_EQ(5u, tagger->y(0));
    }
  }
}

TEST(LogSumExp, ExactValues) {
  // Two equal terms double the sum, which adds ln 2 to its logarithm.
  EXPECT_DOUBLE_EQ(1.5 + std::log(2.0), logSumExp(1.5, 1.5, false));
  // exp(-60) is far below the precision of a double next to 1, so the larger value must come back
  // exactly, in either order of the arguments.
  EXPECT_EQ(0.0, logSumExp(0.0, -60.0, false));
  EXPECT_EQ(0.0, logSumExp(-60.0, 0.0, false));
  // With the flag set the first value is ignored and the second returned as it is, which is how a
  // running sum can start without a previous term.
  EXPECT_EQ(-7.0, logSumExp(3.0, -7.0, true));
}

TEST_F(TaggerTest, MarginalsAndPartition) {
  PackedModel model;
  model.standard = 1;
  model.features = {{"U02:a", 0}};
  model.weights = {{1, 1.0f}, {2, 3.0f}};
  // Plain parse: no forward-backward, so prob is exp(-cost).
  auto tagger = open(model);
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  EXPECT_DOUBLE_EQ(std::exp(-3.0), tagger->prob(0, 2));
  // Without a label, prob() takes the one the parse chose, here label 2 with its score of 3.0.
  EXPECT_DOUBLE_EQ(std::exp(-3.0), tagger->prob(0));
  EXPECT_EQ(0.0, tagger->Z());

  // The verbose level turns on the forward-backward pass for later parses, so the sentence is
  // entered and parsed again before Z() is read.
  tagger->set_vlevel(1);
  tagger->clear();
  tagger->add("a");
  ASSERT_TRUE(tagger->parse());
  // Labels 1 and 2 score 1.0 and 3.0, and the other 17 score 0 and add exp(0) = 1 each; Z() is the
  // logarithm of that sum.
  const double z = std::log(17.0 + std::exp(1.0) + std::exp(3.0));
  EXPECT_NEAR(z, tagger->Z(), 1e-12);
  EXPECT_NEAR(std::exp(3.0 - z), tagger->prob(), 1e-12);
  double total = 0.0;
  for (size_t j = 0; j < tagger->ysize(); ++j) total += tagger->prob(0, j);
  EXPECT_NEAR(1.0, total, 1e-12);
}

TEST_F(TaggerTest, EmptySentenceAndOutOfRange) {
  auto tagger = open(PackedModel{1, {}, {}});
  ASSERT_TRUE(tagger);
  EXPECT_TRUE(tagger->empty());
  // Parsing without any row succeeds and leaves Z() at 0. The readers below must answer with zero
  // or null for rows and labels that do not exist.
  EXPECT_TRUE(tagger->parse());
  EXPECT_EQ(0.0, tagger->Z());
  EXPECT_EQ(0u, tagger->y(0));
  EXPECT_EQ(nullptr, tagger->x(3));
  EXPECT_EQ(nullptr, tagger->x(0, 0));
  EXPECT_EQ(0.0, tagger->prob(5, 5));
  EXPECT_EQ(0.0, tagger->alpha(0, 99));
  EXPECT_EQ(nullptr, tagger->emission_vector(0, 0));
  EXPECT_EQ(nullptr, tagger->y2(0));
}

TEST_F(TaggerTest, RowsFromLinesAndColumns) {
  auto tagger = open(PackedModel{1, {}, {}});
  ASSERT_TRUE(tagger);
  EXPECT_TRUE(tagger->add("a\t\t b"));
  const char* cols[] = {"p", "q", "r"};
  EXPECT_TRUE(tagger->add(3, cols));
  EXPECT_TRUE(tagger->add(" c "));
  ASSERT_EQ(3u, tagger->size());
  EXPECT_STREQ("b", tagger->x(0, 1));
  // x(row) hands out the row's whole column array, x(row, column) a single text.
  EXPECT_STREQ("r", tagger->x(1)[2]);
  EXPECT_NE(cols[2], tagger->x(1, 2));  // copied
  EXPECT_STREQ("c", tagger->x(2, 0));
  EXPECT_EQ(nullptr, tagger->x(2, 1));
  // A count of zero is refused even though the array has entries, with the same text as a line
  // without columns.
  EXPECT_FALSE(tagger->add(0, cols));
  EXPECT_STREQ("tagger(99) [false] # x is small: size=0 xsize=1", tagger->what());
  EXPECT_FALSE(tagger->add(""));
}

// A line is cut at blanks and tabs, runs of them and those at either end
// making no empty column; at most 8192 columns are kept, each whole.
struct LineCase {
  std::string line;
  std::vector<std::string> columns;
};

TEST_F(TaggerTest, LinesCutIntoColumns) {
  std::string wide;
  std::vector<std::string> kept;
  // 8200 numbered columns are written and c0 to c8191 expected back; the numbers would show any
  // column lost or shifted on the way.
  for (int k = 0; k < 8200; ++k) {
    const std::string column = "c" + std::to_string(k);
    wide += column + (k % 2 ? "\t" : " ");
    if (k < 8192) kept.push_back(column);
  }
  // The last column kept runs from one block of the cut into the next.
  std::string capped;
  std::vector<std::string> capped_kept(8191, "x");
  for (int k = 0; k < 8191; ++k) capped += "x ";
  // The 8191 pairs "x " take 16382 bytes, two short of a multiple of 16, so "cr" ends one block
  // and "ossing" starts the next. "more" would be column 8193 and is dropped.
  capped += "crossing more";
  capped_kept.push_back("crossing");
  const std::vector<LineCase> cases = {
      {"a", {"a"}},
      {"\xD6\xD0 1 1 1", {"\xD6\xD0", "1", "1", "1"}},
      {"  a \t\t bc\t", {"a", "bc"}},
      {"\ta\tb", {"a", "b"}},
      {"ab  cd ef   ", {"ab", "cd", "ef"}},
      // Columns and runs of blanks across the 16-byte blocks of the cut.
      {"123456789012345 x", {"123456789012345", "x"}},
      {"1234567890123456 y", {"1234567890123456", "y"}},
      {"               abc", {"abc"}},
      {"a               \tb", {"a", "b"}},
      {"abcdefghijklmnopqrstuvwxyz0123456789 z", {"abcdefghijklmnopqrstuvwxyz0123456789", "z"}},
      {wide, kept},
      {capped, capped_kept},
  };
  auto tagger = open(PackedModel{1, {}, {}});
  ASSERT_TRUE(tagger);
  for (const LineCase& c : cases) {
    // All lines go into one tagger and are compared only after the loop, so each row must also
    // survive the rows and refusals that follow it.
    ASSERT_TRUE(tagger->add(c.line.c_str())) << c.line;
    // A line with no column is refused and leaves no row behind.
    EXPECT_FALSE(tagger->add(" \t "));
  }
  const std::string refused = "tagger(99) [false] # x is small: size=0 xsize=1";
  std::string messages;
  // what() gathers the refusals: accepted lines in between do not clear it, so twelve refusals
  // give the message twelve times in a row.
  for (size_t k = 0; k < cases.size(); ++k) messages += refused;
  EXPECT_EQ(messages, tagger->what());
  ASSERT_EQ(cases.size(), tagger->size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<std::string>& want = cases[i].columns;
    for (size_t j = 0; j < want.size(); ++j)
      ASSERT_STREQ(want[j].c_str(), tagger->x(i, j)) << i << " " << j;
    EXPECT_EQ(nullptr, tagger->x(i, want.size())) << i;
  }
}

TEST_F(TaggerTest, ReadSentenceRules) {
  PackedModel model{1, {}, {}};
  const std::string name = dir_ + "/model-msra3ne";
  ASSERT_TRUE(testing::writePackedModel(name, model));
  TaggerImpl tagger;
  ASSERT_TRUE(tagger.open(("-m " + name).c_str()));

  std::istringstream in("a x\nb y\n\n\nc\n d e\nf\n" + std::string(8191, 'g') +
                        "\nlast");
  ASSERT_TRUE(tagger.readSentence(in));
  // The empty line ends the sentence and is consumed with it, so the next call starts behind it.
  EXPECT_EQ(2u, tagger.size());
  ASSERT_TRUE(tagger.readSentence(in));
  EXPECT_EQ(0u, tagger.size());  // two separators in a row
  ASSERT_TRUE(tagger.readSentence(in));
  EXPECT_EQ(1u, tagger.size());  // ends at a line starting with a blank
  ASSERT_TRUE(tagger.readSentence(in));
  // The line " d e" was used up as a separator and gives no row. The three rows are "f", the 8191
  // letters and "last", which counts although no line feed follows it.
  EXPECT_EQ(3u, tagger.size());
  EXPECT_EQ(8191u, std::string(tagger.x(1, 0)).size());
  // Running into the end of the input sets both eof and bad on the stream; inputTruncated() is
  // what tells a normal end from an overlong line.
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in.bad());
  EXPECT_FALSE(tagger.inputTruncated());
  // A read after the end still succeeds and gives an empty sentence, so a loop over a stream must
  // test the stream and not this result.
  ASSERT_TRUE(tagger.readSentence(in));
  EXPECT_EQ(0u, tagger.size());

  // One byte more than the longest line accepted above: the sentence keeps only "a", the stream is
  // marked as ended, and "b" is not read.
  std::istringstream longer("a\n" + std::string(8192, 'g') + "\nb\n");
  ASSERT_TRUE(tagger.readSentence(longer));
  EXPECT_EQ(1u, tagger.size());
  EXPECT_TRUE(longer.eof() && longer.bad());
  EXPECT_TRUE(tagger.inputTruncated());
}

// The block reader of the parallel tagging tool gives the sentences,
// lines and flags that readSentenceLine's lines make, whatever the line
// lengths, line ends and block edges.
TEST(LineBlocksTest, GivesTheLinesThatReadSentenceLineGives) {
  auto lineOf = [](size_t n, char c) { return std::string(n, c); };
  std::vector<std::string> inputs = {
      "", "a", "a\n", "a\r\n\r\n", "\r", " x\n\tend", "\n\n\nb y\n",
      "a\r\rb\n", "a\r\nb\nc\r\n\r\nd\ne\r",
      lineOf(8191, 'g') + "\nz", lineOf(8191, 'g') + "\r\nz",
      lineOf(8192, 'g') + "\nz", lineOf(8192, 'g') + "\r\nz", "a\n" + lineOf(8192, 'g'),
      "a\n" + lineOf(8193, 'g'), "a\n" + lineOf(8191, 'g') + "\r",
      lineOf(100000, 'g') + "\n",
  };
  // Many lines across the reader's 64 KB blocks, some long, some ending
  // a sentence, some with a CR.
  uint32_t seed = 12345;
  for (int k = 0; k < 3; ++k) {
    std::string text;
    while (text.size() < 300000) {
      // A fixed generator makes the same text in each run. Lines reach 299 bytes in the first two
      // rounds and 8299 in the third, past the limit of 8191; an empty line or one made of blanks
      // ends a sentence.
      seed = seed * 1103515245u + 12345u;
      const size_t n = (seed >> 8) % (k == 2 ? 8300 : 300);
      text += std::string(n, (seed >> 4) % 7 == 0 ? ' ' : 'r');
      if ((seed >> 12) % 5 == 0) text += '\r';
      text += '\n';
    }
    inputs.push_back(text);
  }
  for (size_t c = 0; c < inputs.size(); ++c) {
    SCOPED_TRACE(c);
    // Each reader consumes its stream, so each gets its own over the same text.
    std::istringstream a(inputs[c]), b(inputs[c]);
    TaggerImpl::LineBlocks blocks(b);
    bool a_truncated = false, a_failed = false;
    bool b_truncated = false, b_failed = false;
    for (size_t sentence = 0;; ++sentence) {
      // The sentence as readSentenceLine's lines make it.
      std::string expected;
      size_t expected_lines = 0;
      TaggerImpl::LineKind kind;
      // The line that ends a sentence is added and counted as well, while a stop line is neither.
      // The break leaves only this inner loop, with `kind` telling how the sentence finished.
      do {
        std::string line;
        kind = TaggerImpl::readSentenceLine(a, &line, &a_truncated, &a_failed);
        if (kind == TaggerImpl::kStopLine) break;
        expected += line + '\n';
        ++expected_lines;
      } while (kind == TaggerImpl::kRowLine);
      // The starting text must still be there afterwards: nextSentence() appends to the string and
      // does not replace it.
      std::string text = "kept";
      size_t lines = 0;
      const bool ended = blocks.nextSentence(&text, &lines, &b_truncated, &b_failed);
      // True means that a separator line closed the sentence. At the end of the input the result
      // is false, yet rows read before it are still delivered in `text`.
      ASSERT_EQ(kind == TaggerImpl::kEndLine, ended) << "sentence " << sentence;
      EXPECT_EQ(a_truncated, b_truncated) << "sentence " << sentence;
      EXPECT_EQ(a_failed, b_failed) << "sentence " << sentence;
      ASSERT_EQ("kept" + expected, text) << "sentence " << sentence;
      EXPECT_EQ(expected_lines, lines) << "sentence " << sentence;
      if (!ended) break;
    }
    EXPECT_TRUE(b.eof() && b.bad());
    std::string rest;
    size_t lines = 0;
    // A further call after the end must again return false and append nothing.
    EXPECT_FALSE(blocks.nextSentence(&rest, &lines, &b_truncated, &b_failed));
    EXPECT_EQ("", rest);
  }
}

TEST_F(TaggerTest, Accessors) {
  auto tagger = open(PackedModel{1, {}, {}}, "-n 2048 -v 9");
  ASSERT_TRUE(tagger);
  // Large values wrap round and are not clamped: 2048 becomes 0 and 2049 becomes 1, and level 9
  // becomes 1.
  EXPECT_EQ(0u, tagger->nbest());
  EXPECT_EQ(1u, tagger->vlevel());
  tagger->set_nbest(2049);
  EXPECT_EQ(1u, tagger->nbest());
  EXPECT_EQ(1.0f, tagger->cost_factor());
  tagger->set_cost_factor(0.0f);
  tagger->set_cost_factor(-2.0f);
  EXPECT_EQ(1.0f, tagger->cost_factor());
  tagger->set_cost_factor(2.5f);
  EXPECT_EQ(2.5f, tagger->cost_factor());
  EXPECT_EQ(2094142u, tagger->dsize());
  EXPECT_EQ(1u, tagger->xsize());
  EXPECT_NE(nullptr, tagger->weight_vector());
}

// A factor that cannot be used is not taken, and what() says why; one
// that keeps every product with the weights (here at most 4) within
// exp()'s range is.
TEST_F(TaggerTest, UnusableCostFactorsAreRefusedWithAReason) {
  // The limit follows from the largest weight by size, here the 4 of -4.0: 177 * 4 = 708 is below
  // the 709.78 or so where exp() overflows a double, and 178 * 4 = 712 is above it. NaN fails
  // every comparison and so counts as not positive.
  const struct {
    float factor;
    float taken;
    const char* reason;  // null: no text
  } cases[] = {
      {0.0f, 1.0f, "cost factor must be positive"},
      {-2.0f, 1.0f, "cost factor must be positive"},
      {std::nanf(""), 1.0f, "cost factor must be positive"},
      {INFINITY, 1.0f, "cost factor must be a finite number"},
      {3.4e38f, 1.0f, "cost factor 3.4e+38 is too large for this model"},
      {178.0f, 1.0f, "cost factor 178 is too large for this model"},
      {177.0f, 177.0f, nullptr},
      {0.25f, 0.25f, nullptr},
  };
  for (const auto& c : cases) {
    auto tagger = open(PackedModel{1, {{"U02:a", 0}}, {{2, -4.0f}, {5, 1.0f}}}, "");
    ASSERT_TRUE(tagger);
    tagger->set_cost_factor(c.factor);
    EXPECT_EQ(c.taken, tagger->cost_factor()) << c.factor;
    const std::string what = tagger->what();
    if (c.reason) {
      // rfind() from position 0 finds the reason only at the very start, so what() may go on after
      // it.
      EXPECT_EQ(0u, what.rfind(c.reason, 0)) << c.factor << ": " << what;
    } else {
      EXPECT_EQ("", what) << c.factor;
    }
  }
}

TEST_F(TaggerTest, CreationErrors) {
  // Nothing exists at this path yet; a model is written to the same name further down, once the
  // failed open has been checked.
  const std::string missing = dir_ + "/model-msra3ne";
  EXPECT_EQ(nullptr, createTagger(("-m " + missing).c_str()));
  EXPECT_EQ("tagger(57) [feature_index_->open(model.c_str(), 0)] "
            "feature_index(126) [mmap_.open(filename1)] mmap(117) "
            "[hFile != INVALID_HANDLE_VALUE] CreateFile() failed: " + missing,
            std::string(getTaggerError()));

  EXPECT_EQ(nullptr, createTagger("-x"));
  EXPECT_STREQ("tagger(83) [param.open(arg, long_options)] "
               "unrecognized option `-x`",
               getTaggerError());

  ASSERT_TRUE(testing::writePackedModel(missing, PackedModel{1, {}, {}}));
  // Text that is not a number is refused like zero. The model file is there by now, so the factor
  // alone makes creation fail.
  for (const char* c : {" -c 0", " -c -1", " --cost-factor=abc"}) {
    EXPECT_EQ(nullptr, createTagger(("-m " + missing + c).c_str()));
    EXPECT_STREQ("cost factor must be positive", getTaggerError());
  }

  // A success leaves the old text; help prints and leaves it empty.
  Tagger* ok = createTagger(("-m " + missing).c_str());
  ASSERT_NE(nullptr, ok);
  // The caller owns the tagger that createTagger() returns.
  delete ok;
  EXPECT_STREQ("cost factor must be positive", getTaggerError());

  std::ostringstream captured;
  // Help goes to std::cout, so its buffer is swapped for the call. It must be put back before
  // `captured` goes out of scope, or std::cout would keep a pointer to a destroyed buffer.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  Tagger* help = createTagger("--help");
  std::cout.rdbuf(old);
  EXPECT_EQ(nullptr, help);
  EXPECT_STREQ("", getTaggerError());
  EXPECT_NE(std::string::npos, captured.str().find(" -m, --model=FILE"));

  // No model option: the empty name fails at the mapping.
  EXPECT_EQ(nullptr, createTagger(""));
  EXPECT_NE(std::string::npos,
            std::string(getTaggerError()).find("CreateFile() failed: "));

  // Writable arrays, because argv holds char* and a string literal does not convert to that in
  // C++. "--nbest" comes last, so no value follows it.
  char arg0[] = "prog", arg1[] = "--nbest";
  char* argv[] = {arg0, arg1};
  EXPECT_EQ(nullptr, createTagger(2, argv));
  EXPECT_STREQ("tagger(76) [param.open(argc, argv, long_options)] "
               "`--nbest` requres an argument",
               getTaggerError());
}

}  // namespace
}  // namespace ORVEL
