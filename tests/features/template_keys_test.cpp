// The template path's remembered answers: column values, the key table,
// and the decoder's lists against the strings the templates spell.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/feature_index.h"
#include "features/template_keys.h"
#include "helpers/packed_model.h"
#include "orvel/tagger.h"

namespace ORVEL {
namespace {

TEST(ColumnValues, EqualTextsAndOnlyThoseShareAValue) {
  const std::vector<std::string> texts = {
      "",   "a",  "b",   std::string(1, '\0') + "x", "\xd6\xd0", "\xd6",
      "ab", "abc", "abd", "_B-1", "_B+1", "a longer text than sixteen bytes",
      "a longer text than sixteen byteS"};
  ColumnValues values;
  std::map<uint32_t, std::string> seen;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& t : texts) {
      const uint32_t v = values.id(t.data(), t.size());
      ASSERT_LT(v, ColumnValues::kLimit) << t;
      const auto it = seen.emplace(v, t).first;
      EXPECT_EQ(t, it->second) << "value " << v;
      if (t.size() <= 2) {
        EXPECT_LT(v, 1u + 256 + 65536) << t;
      }
    }
  }
  EXPECT_EQ(texts.size(), seen.size());
}

TEST(ColumnValues, TextsPastTheLimitHaveNone) {
  ColumnValues values;
  const uint32_t first = values.id("first", 5);
  uint32_t last = first;
  for (uint32_t k = 0;; ++k) {
    const std::string t = "text" + std::to_string(k);
    const uint32_t v = values.id(t.data(), t.size());
    if (v == ColumnValues::kNone) break;
    ASSERT_EQ(last + 1, v);
    last = v;
  }
  EXPECT_EQ(ColumnValues::kLimit - 1, last);
  // Texts numbered before keep their numbers; short texts always have one.
  EXPECT_EQ(first, values.id("first", 5));
  EXPECT_EQ(ColumnValues::kNone, values.id("another", 7));
  EXPECT_EQ(1u + 'z', values.id("z", 1));
  values.clear();
  EXPECT_EQ(first, values.id("another", 7));
}

TEST(KeyTable, KeysAreDistinctAndNeverZero) {
  std::set<uint64_t> keys;
  const uint32_t values[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                {0, 0, 1}, {ColumnValues::kLimit - 1, 0, 0},
                                {0, 0, ColumnValues::kLimit - 1}};
  const size_t groups[] = {0, 1, KeyTable::kGroups - 1};
  for (size_t g : groups) {
    for (const auto& v : values) {
      const uint64_t key = KeyTable::pack(g, v, KeyTable::kMacros);
      EXPECT_NE(0u, key);
      keys.insert(key);
    }
    EXPECT_NE(0u, KeyTable::pack(g, nullptr, 0));
  }
  EXPECT_EQ(3u * 6u, keys.size());
}

// Keys of the set of `first`, from it up, one more than a set holds.
std::vector<uint64_t> keysOfOneSet(KeyTable& table, uint64_t first) {
  std::vector<uint64_t> keys;
  const size_t at = table.place(first);
  for (uint64_t key = first; keys.size() < KeyTable::kWays + 1; ++key)
    if (table.place(key) == at) keys.push_back(key);
  return keys;
}

TEST(KeyTable, KeepsTheNewestKeysOfASet) {
  KeyTable table;
  const std::vector<uint64_t> keys = keysOfOneSet(table, 1);
  const size_t at = table.place(1);
  uint32_t value = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_FALSE(table.find(keys[k], at, &value));
    table.remember(keys[k], at, static_cast<uint32_t>(100 + k));
  }
  EXPECT_FALSE(table.find(keys[0], at, &value));
  for (size_t k = 1; k < keys.size(); ++k) {
    ASSERT_TRUE(table.find(keys[k], at, &value)) << k;
    EXPECT_EQ(100 + k, value);
  }
  table.clear();
  EXPECT_FALSE(table.find(keys[1], table.place(keys[1]), &value));
}

TEST(KeyTable, UpdatesAKeyOnlyWhileItsSetHoldsIt) {
  KeyTable table;
  const std::vector<uint64_t> keys = keysOfOneSet(table, 7);
  const size_t at = table.place(7);
  table.remember(keys[0], at, 1);
  table.remember(keys[1], at, 2);
  table.update(keys[0], at, 10);
  uint32_t value = 0;
  ASSERT_TRUE(table.find(keys[0], at, &value));
  EXPECT_EQ(10u, value);
  ASSERT_TRUE(table.find(keys[1], at, &value));
  EXPECT_EQ(2u, value);
  // Evicted by the newer keys: an update neither brings it back nor
  // touches the others.
  for (size_t k = 2; k < keys.size(); ++k) table.remember(keys[k], at, 3);
  table.update(keys[0], at, 11);
  EXPECT_FALSE(table.find(keys[0], at, &value));
  for (size_t k = 1; k < keys.size(); ++k) {
    ASSERT_TRUE(table.find(keys[k], at, &value)) << k;
    EXPECT_EQ(k == 1 ? 2u : 3u, value);
  }
}

// The string of one template line at row i of a sentence, spelt out here
// from the rule: %x[r,c] is column c of row i + r, or _B-k / _B+k for the
// k-th row before or after the sentence.
std::string expand(const std::string& line, size_t i,
                   const std::vector<std::vector<std::string> >& rows) {
  std::string out;
  for (size_t k = 0; k < line.size();) {
    if (line.compare(k, 3, "%x[") != 0) {
      out += line[k++];
      continue;
    }
    const size_t comma = line.find(',', k);
    const size_t close = line.find(']', comma);
    const long r = std::stol(line.substr(k + 3, comma - k - 3));
    const size_t c = std::stoul(line.substr(comma + 1, close - comma - 1));
    const long at = static_cast<long>(i) + r;
    const long n = static_cast<long>(rows.size());
    if (at < 0)
      out += "_B-" + std::to_string(-at);
    else if (at >= n)
      out += "_B+" + std::to_string(at - n + 1);
    else
      out += rows[static_cast<size_t>(at)][c];
    k = close + 1;
  }
  return out;
}

std::vector<int> list(const int* ids) {
  std::vector<int> out;
  for (; ids && *ids != -1; ++ids) out.push_back(*ids);
  return out;
}

typedef std::vector<std::vector<std::vector<std::string> > > Sentences;

const Sentences kMixedTexts = {
    {{"a", "x"}, {"b", "y"}, {"\xd6\xd0", "long-column-text"}},
    {{"b", "y"}},
    {{"_B-1", "x"}, {"a", "_B+1"}, {"a", "x"}, {"c", "y"}},
    {{"a", "x"}, {"b", "y"}, {"\xd6\xd0", "long-column-text"}},
    {{"c", "z"}, {"a", "x"}, {"b", "y"}, {"a", "x"}, {"b", "y"},
     {"\xd6\xd0", "long-column-text"}, {"c", "z"}, {"c", "z"}, {"a", "x"},
     {"b", "y"}, {"a", "x"}},
};

// Columns of a few one-byte texts, whose keys are
// read by their texts' small codes, until the first column meets more
// texts than have codes: its keys go to the key table from then on, the
// second column's (ten digits and the boundary texts) stay.
Sentences fewTexts() {
  Sentences out = {
      {{"a", "0"}, {"b", "1"}, {"a", "0"}},
      {{"b", "2"}},
      {{"a", "1"}, {"a", "1"}, {"b", "0"}, {"a", "0"}, {"b", "1"}},
  };
  std::vector<std::vector<std::string> > many;
  for (char c = 'c'; c <= 'z'; ++c)
    many.push_back({std::string(1, c), std::string(1, static_cast<char>('0' + (c - 'c') % 10))});
  out.push_back(many);
  out.push_back(out[2]);
  out.push_back(out[0]);
  return out;
}

// The decoder's lists of a model with these templates, against the
// strings they spell.
void expectSpeltLists(const std::vector<std::string>& unigrams,
                      const std::vector<std::string>& bigrams,
                      const Sentences& sentences = kMixedTexts) {
  // Every other string the sentences spell is a feature of the model.
  testing::TrainedModel m;
  m.xsize = 2;
  m.labels = {"P", "Q", "R"};
  m.templates = unigrams;
  m.templates.insert(m.templates.end(), bigrams.begin(), bigrams.end());
  std::set<std::string> strings;
  for (const auto& rows : sentences)
    for (size_t i = 0; i < rows.size(); ++i)
      for (const auto* lines : {&unigrams, &bigrams})
        for (const std::string& line : *lines) strings.insert(expand(line, i, rows));
  int next = 0;
  bool keep = true;
  for (const std::string& s : strings) {
    if (keep) {
      m.features[s] = next;
      next += 9;  // room for a bigram's 3 x 3 weights
    }
    keep = !keep;
  }
  if (next == 0) next = 9;  // a model holds at least one weight
  m.weights.assign(static_cast<size_t>(next), 0.0f);
  const std::string dir = testing::makeTempDir("template_keys");
  const std::string name = dir + "/model";
  testing::writeFile(name, testing::trainedModelBytes(m));

  std::unique_ptr<Tagger> tagger(createTagger(("-m " + name).c_str()));
  ASSERT_TRUE(tagger) << getTaggerError();
  // Twice over, so that the second round reads remembered answers.
  for (int round = 0; round < 2; ++round) {
    for (const auto& rows : sentences) {
      tagger->clear();
      for (const auto& row : rows)
        ASSERT_TRUE(tagger->add((row[0] + " " + row[1]).c_str()));
      ASSERT_TRUE(tagger->parse());
      for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<int> unigram, bigram;
        for (const std::string& line : unigrams) {
          const auto it = m.features.find(expand(line, i, rows));
          if (it != m.features.end()) unigram.push_back(it->second);
        }
        for (const std::string& line : bigrams) {
          const auto it = m.features.find(expand(line, i, rows));
          if (it != m.features.end()) bigram.push_back(it->second);
        }
        EXPECT_EQ(unigram, list(tagger->emission_vector(i, 2)))
            << "round " << round << " row " << i;
        if (i > 0) {
          EXPECT_EQ(bigram, list(tagger->prev_transition_vector(i, 1, 0)))
              << "round " << round << " row " << i;
        }
      }
    }
  }
}

TEST(TemplateKeys, DecoderListsAreThoseOfTheSpeltStrings) {
  // Shapes shared by several templates, one template of four macros and
  // one reaching past the keyed rows (both looked up by their strings),
  // a unigram without macros, and bigram templates with and without; and
  // models with templates of one kind only, whose rows still have a list
  // of the other kind, empty.
  const std::vector<std::string> unigrams = {
      "U00:%x[-1,0]",        "U01:%x[0,0]",
      "U02:%x[1,0]",         "U03:%x[-1,0]/%x[0,0]",
      "U04:%x[0,0]/%x[1,0]", "U05:%x[0,1]-%x[0,0]",
      "U06:%x[-2,1]%x[-1,1]%x[0,1]%x[1,1]",
      "U07:%x[-9,0]/%x[9,1]", "U08:%x[-3,1]/%x[2,0]/%x[3,1]",
      "U09:fixed"};
  const std::vector<std::string> bigrams = {"B", "B01:%x[0,1]"};
  const struct {
    std::vector<std::string> unigrams, bigrams;
  } cases[] = {
      {unigrams, bigrams},
      {unigrams, {}},
      {{"U00:%x[0,0]"}, {}},
      {{}, bigrams},
      {{}, {"B01:%x[-1,1]/%x[0,0]"}},
      {{"U00:%x[0,0]"}, {"B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unigrams.size()) + " unigram and " +
                 std::to_string(c.bigrams.size()) + " bigram templates");
    expectSpeltLists(c.unigrams, c.bigrams);
  }
}

TEST(TemplateKeys, ListsOfColumnsOfFewTextsAreThoseOfTheSpeltStrings) {
  // Groups of one to three macros over the column that keeps its codes,
  // over the one that loses them and over both; shapes of one template
  // and of several; rows past the sentence's ends.
  const std::vector<std::string> unigrams = {
      "U00:%x[0,1]/%x[0,0]",          "U01:%x[-1,1]/%x[0,1]/%x[1,1]",
      "U02:%x[-2,1]/%x[-1,1]",        "U03:%x[-1,1]/%x[0,1]",
      "U04:%x[-1,0]/%x[0,0]",         "U05:%x[0,0]/%x[1,0]",
      "U06:%x[-1,0]/%x[0,1]/%x[2,0]", "U07:%x[0,1]",
      "U08:%x[0,0]"};
  expectSpeltLists(unigrams, {"B"}, fewTexts());
  expectSpeltLists(unigrams, {"B", "B01:%x[0,1]"}, fewTexts());
}

}  // namespace
}  // namespace ORVEL
