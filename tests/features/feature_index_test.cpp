#include "features/feature_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

using testing::PackedModel;

class DecoderModelTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::makeTempDir("decoder"); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(StandardForModelName, OnlySra3neSelectsMsra) {
  struct Case {
    const char* name;
    int standard;
  } cases[] = {
      {"model-msra3ne", 1}, {"x/y/sra3ne", 1},    {"model-velka3ne", 0},
      {"lka3ne", 0},        {"model", 0},         {"", 0},
      {"sra3n", 0},         {"model-msra3ne.bak", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.standard, standardForModelName(c.name)) << c.name;
  EXPECT_EQ(0, standardForModelName(nullptr));
}

TEST_F(DecoderModelTest, OpensBothGeometryRows) {
  for (int standard : {0, 1}) {
    const std::string name =
        path(standard == 1 ? "model-msra3ne" : "model-velka3ne");
    PackedModel model;
    model.standard = standard;
    model.features = {{"U02:a", 0}};
    ASSERT_TRUE(testing::writePackedModel(name, model));
    DecoderFeatureIndex index;
    ASSERT_TRUE(index.open(name.c_str(), nullptr)) << index.what();
    const StandardGeometry& g = kStandardGeometry[standard];
    EXPECT_EQ(g.labels, index.ysize());
    EXPECT_EQ(g.maxid, index.size());
    EXPECT_EQ(1u, index.xsize());
    EXPECT_EQ(standard, index.standard());
    for (size_t k = 0; k < index.ysize(); ++k) EXPECT_EQ(nullptr, index.yname(k));
    EXPECT_EQ(0, index.featureId("U02:a"));
    EXPECT_STREQ("", index.what());
  }
}

TEST_F(DecoderModelTest, WrongSizeIsBroken) {
  const std::string name = path("model-velka3ne");
  const size_t right = testing::packedModelSize(0);
  for (size_t size : {right - 1, right + 1}) {
    testing::writeFile(name, std::string(size, '\0'));
    DecoderFeatureIndex index;
    EXPECT_FALSE(index.open(name.c_str(), nullptr));
    EXPECT_EQ("feature_index(144) [ptr == mmap_.end()] model file is broken: " +
                  name,
              index.what());
  }
}

TEST_F(DecoderModelTest, MissingFileReportsTheMapping) {
  const std::string name = path("model-msra3ne");
  DecoderFeatureIndex index;
  EXPECT_FALSE(index.open(name.c_str(), nullptr));
  EXPECT_EQ("feature_index(126) [mmap_.open(filename1)] mmap(117) "
            "[hFile != INVALID_HANDLE_VALUE] CreateFile() failed: " + name,
            index.what());
}

TEST_F(DecoderModelTest, LookupAndCosts) {
  const std::string name = path("model-msra3ne");
  PackedModel model;
  model.features = {{"U02:ab", 19}, {"U01:a", 0}, {"B", 38}};
  model.weights = {{0 + 4, 0.25f}, {19 + 4, 0.5f}, {38 + 2 * 19 + 3, 1.5f}};
  ASSERT_TRUE(testing::writePackedModel(name, model));
  DecoderFeatureIndex index;
  ASSERT_TRUE(index.open(name.c_str(), nullptr));
  EXPECT_EQ(19, index.featureId("U02:ab"));
  EXPECT_EQ(-1, index.featureId("U02:a"));   // proper prefix
  EXPECT_EQ(-1, index.featureId("U02:abc"));  // extension
  EXPECT_EQ(-1, index.featureId("\xff\xfe"));  // leaves the trie

  const int list[] = {0, 19, -1};
  const int terminator[] = {-1};
  Node node;
  node.reset();
  node.y = 4;
  node.features = list;
  EXPECT_DOUBLE_EQ(0.75, index.computeCost(&node));
  index.cost_factor_ = 2.0;
  EXPECT_DOUBLE_EQ(1.5, index.computeCost(&node));
  node.features = terminator;
  EXPECT_EQ(0.0, index.computeCost(&node));

  Node left, right;
  left.reset();
  right.reset();
  left.y = 2;
  right.y = 3;
  const int bigram[] = {38, -1};
  Path p;
  p.clear();
  p.connect(&left, &right);
  p.features = bigram;
  EXPECT_DOUBLE_EQ(3.0, index.computeCost(&p));
}

// A row's costs, all labels at once, are each label's computeCost: the
// packed models' 16 and 19 labels and a trained model's 7, lists of no to
// many ids (repeats included), two cost factors.
TEST_F(DecoderModelTest, RowCostsAreTheNodeCosts) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<float> real(-4.0f, 4.0f);
  struct Case {
    const char* file;
    int standard;  // -1: a trained model of 7 labels
  };
  const Case cases[] = {{"model-velka3ne", 0}, {"model-msra3ne", 1}, {"trained", -1}};
  for (const Case& c : cases) {
    const std::string name = path(c.file);
    const size_t labels = c.standard < 0 ? 7 : kStandardGeometry[c.standard].labels;
    const int blocks = 50;
    if (c.standard < 0) {
      testing::TrainedModel model;
      for (size_t y = 0; y < labels; ++y) model.labels.push_back("L" + std::to_string(y));
      model.templates = {"U00:%x[0,0]", "B"};
      model.features["U00:a"] = 0;
      model.weights.resize(blocks * labels);
      for (float& w : model.weights) w = real(rng);
      testing::writeFile(name, testing::trainedModelBytes(model));
    } else {
      PackedModel model;
      model.standard = c.standard;
      model.features = {{"U02:a", 0}};
      for (size_t k = 0; k < blocks * labels; ++k) model.weights[k] = real(rng);
      ASSERT_TRUE(testing::writePackedModel(name, model));
    }
    DecoderFeatureIndex index;
    ASSERT_TRUE(index.open(name.c_str(), nullptr)) << index.what();
    ASSERT_EQ(labels, index.ysize());
    std::uniform_int_distribution<int> block(0, blocks - 1);
    for (double factor : {1.0, 0.3}) {
      index.cost_factor_ = factor;
      for (size_t length : {0u, 1u, 6u, 10u, 40u}) {
        std::vector<int> list;
        for (size_t k = 0; k < length; ++k)
          list.push_back(block(rng) * static_cast<int>(labels));
        list.push_back(-1);
        std::vector<double> row(labels, 99.0);
        index.rowCosts(list.data(), row.data());
        for (size_t y = 0; y < labels; ++y) {
          Node node;
          node.reset();
          node.y = static_cast<unsigned short>(y);
          node.features = list.data();
          ASSERT_EQ(index.computeCost(&node), row[y])
              << c.file << " factor " << factor << " length " << length << " label " << y;
        }
      }
    }
  }
}

// A weight that is not finite or lies beyond the bound is read as 0, and
// every other weight as written, wherever the bad one lies: in the first
// or last of a step of the check, between steps, or in its tail.
TEST_F(DecoderModelTest, EveryUnsoundWeightIsReadAsZeroWherever) {
  const size_t labels = 7;
  const size_t count = 50 * labels;
  const float inf = std::numeric_limits<float>::infinity();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 2e30f, -1.5e30f};
  const std::string name = path("trained");
  for (const size_t at : {size_t{0}, size_t{7}, size_t{31}, size_t{32}, size_t{33},
                          size_t{319}, size_t{320}, count - 1}) {
    for (const float value : bad) {
      testing::TrainedModel model;
      for (size_t y = 0; y < labels; ++y) model.labels.push_back("L" + std::to_string(y));
      model.templates = {"U00:%x[0,0]", "B"};
      model.features["U00:a"] = 0;
      model.weights.assign(count, 0.5f);
      // The bound itself is sound.
      model.weights[(at + 1) % count] = -1e30f;
      model.weights[at] = value;
      testing::writeFile(name, testing::trainedModelBytes(model));
      DecoderFeatureIndex index;
      ASSERT_TRUE(index.open(name.c_str(), nullptr)) << index.what();
      ASSERT_EQ(count, index.size());
      for (size_t k = 0; k < count; ++k) {
        const float expected = k == at ? 0.0f : k == (at + 1) % count ? -1e30f : 0.5f;
        ASSERT_EQ(expected, index.float_weights_[k]) << "bad " << value << " at " << at
                                                      << ", weight " << k;
      }
    }
  }
}

// Looking strings up together (with the short keys remembered after
// their first walk) answers as featureId does, key by key, every time.
TEST_F(DecoderModelTest, BatchLookupsAnswerAsSingleOnes) {
  const std::string name = path("model-msra3ne");
  PackedModel model;
  model.features = {{"U01:a", 0},         {"U02:\xd6\xd0", 19}, {"U02:ab", 38},
                    {"U06:a/b", 57},       {"U03:_B+1", 76},       {"B", 95},
                    {"U02:\xd6", 456},      {"U09:x", 2094142 - 5},
                    {"U02:\xe4\xb8\xad", 475}};
  ASSERT_TRUE(testing::writePackedModel(name, model));
  DecoderFeatureIndex index;
  ASSERT_TRUE(index.open(name.c_str(), nullptr));
  const std::vector<std::string> keys = {
      "U01:a", "U02:\xd6\xd0", "U02:\xd6", "U02:ab", "U02:abc", "U06:a/b",
      "U03:_B+1", "B", "U01:b", "U09:x", "U0x:a", "U01:", "U02:\xd6\xd1",
      "U01:a", "U02:\xd6", "U02:\xe4\xb8\xad", "U02:\xe4\xb8\xae", "U02:\xe4\xb8",
      "U02:\xe4\xb8\xad\xe4", "U02:\xe4\xb8\xad"};
  std::vector<const char*> pointers;
  std::vector<int> single;
  for (const std::string& k : keys) {
    pointers.push_back(k.c_str());
    single.push_back(index.featureId(k.c_str()));
  }
  EXPECT_EQ(0, single[0]);
  EXPECT_EQ(-1, single[9]);  // its weights would not fit
  for (int round = 0; round < 3; ++round) {
    std::vector<int> batch(keys.size(), 9);
    index.featureIds(pointers.data(), pointers.size(), batch.data());
    EXPECT_EQ(single, batch) << round;
  }
}

// Keys given by their parts answer as their strings do, one by one or
// together, whichever form asked first: one- and two-text keys of every
// length around the short keys' two bytes and the remembered keys' 15.
TEST_F(DecoderModelTest, FixedKeysAnswerAsTheirStrings) {
  const std::string name = path("model-msra3ne");
  // Three bytes: a UTF-8 character (code), and two that only look alike.
  const std::vector<std::string> texts = {"",    "a",   "\xd6\xd0", "abc", "_B-1",
                                          "_B+2", "xyzw", "abcdefgh", "\xd6",
                                          "\xe4\xb8\xad", "\xe4\x41\xad", "\xc4\xb8\xad"};
  auto keyString = [](int digit, const std::string& a, const std::string* b) {
    std::string key = "U0" + std::to_string(digit) + ":" + a;
    if (b) key += "/" + *b;
    return key;
  };
  PackedModel model;
  int id = 0;
  std::vector<FeatureIndex::FixedKey> keys;
  std::vector<std::string> strings;
  for (int digit : {1, 6, 9}) {
    for (const std::string& a : texts) {
      keys.push_back({a.data(), a.size(), nullptr, 0, digit});
      strings.push_back(keyString(digit, a, nullptr));
      for (const std::string& b : texts) {
        keys.push_back({a.data(), a.size(), b.data(), b.size(), digit});
        strings.push_back(keyString(digit, a, &b));
      }
    }
  }
  // Every third key is in the model.
  for (size_t k = 0; k < strings.size(); k += 3, id += 19) model.features[strings[k]] = id;
  ASSERT_TRUE(testing::writePackedModel(name, model));
  for (bool strings_first : {false, true}) {
    DecoderFeatureIndex index;
    ASSERT_TRUE(index.open(name.c_str(), nullptr));
    std::vector<const char*> pointers;
    std::vector<int> single;
    for (const std::string& k : strings) {
      pointers.push_back(k.c_str());
      single.push_back(index.featureId(k.c_str()));
    }
    EXPECT_EQ(0, single[0]);
    for (int round = 0; round < 3; ++round) {
      std::vector<int> by_parts(keys.size(), 7), by_strings(keys.size(), 7);
      if (strings_first) index.featureIds(pointers.data(), pointers.size(), by_strings.data());
      index.fixedKeyIds(keys.data(), keys.size(), by_parts.data());
      if (!strings_first) index.featureIds(pointers.data(), pointers.size(), by_strings.data());
      EXPECT_EQ(single, by_parts) << round;
      EXPECT_EQ(single, by_strings) << round;
      // A few at a time, as the decoder asks.
      for (size_t first = 0; first < keys.size(); first += 5) {
        const size_t n = std::min<size_t>(5, keys.size() - first);
        int ids[5];
        index.fixedKeyIds(keys.data() + first, n, ids);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(single[first + k], ids[k]) << strings[first + k];
      }
    }
  }
}

// More distinct keys than the remembered table holds, so that entries are
// replaced again and again, of every length around the table's limit of
// 15 bytes: each batch answers as single lookups do.
TEST_F(DecoderModelTest, RememberedAnswersStayExactUnderEviction) {
  const std::string name = path("model-msra3ne");
  std::mt19937 rng(20);
  auto randomKey = [&rng](size_t length) {
    std::string key = "U06:";
    while (key.size() < length) key.push_back(static_cast<char>('a' + rng() % 26));
    return key;
  };
  PackedModel model;
  std::vector<std::string> known;
  for (int f = 0; f < 4000; ++f) {
    known.push_back(randomKey(6 + f % 12));  // 6 to 17 bytes
    model.features[known.back()] = 19 * f;
  }
  ASSERT_TRUE(testing::writePackedModel(name, model));
  DecoderFeatureIndex index;
  ASSERT_TRUE(index.open(name.c_str(), nullptr));
  std::vector<std::string> keys;
  for (int k = 0; k < 400000; ++k) {
    if (k % 7 == 0)
      keys.push_back(known[rng() % known.size()]);
    else
      keys.push_back(randomKey(6 + rng() % 12));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t first = 0; first + 6 <= keys.size(); first += 6) {
      const char* batch[6];
      int ids[6];
      for (size_t k = 0; k < 6; ++k) batch[k] = keys[first + k].c_str();
      index.featureIds(batch, 6, ids);
      for (size_t k = 0; k < 6; ++k)
        ASSERT_EQ(index.featureId(batch[k]), ids[k]) << keys[first + k];
    }
  }
}

// The fixed sets' lists of a sentence, read from the tables by the codes
// of their texts, hold what the feature strings give, in order: texts
// with and without codes (one and two bytes, longer ones, a token that
// reads like a boundary text), and more text pairs than the pairs' table
// holds, so that its ways are replaced again and again; twice over, so
// that the second pass reads remembered answers.
TEST_F(DecoderModelTest, FixedSetListsAnswerAsTheirStrings) {
  std::mt19937 rng(4);
  std::vector<std::string> alphabet = {"a", "ab", "abc", "_B-1", "\xd6", "\xd6\xd0", "1",
                                       "\xe4\xb8\xad", "\xef\xbf\xbf", "\xe4\xb8\xad\xe4"};
  // Double-byte characters, and as many UTF-8 ones of three bytes.
  while (alphabet.size() < 700) {
    std::string c(2, '\0');
    c[0] = static_cast<char>(0x81 + rng() % 126);
    c[1] = static_cast<char>(0x40 + rng() % 190);
    if (alphabet.size() % 2 == 0) {
      c[0] = static_cast<char>(0xe0 + rng() % 16);
      c[1] = static_cast<char>(0x80 + rng() % 64);
      c.push_back(static_cast<char>(0x80 + rng() % 64));
    }
    alphabet.push_back(c);
  }
  const std::vector<std::string> boundaries = {"_B-1", "_B-2", "_B+1", "_B+2"};
  for (int standard : {0, 1}) {
    const std::string name = path(standard == 1 ? "model-msra3ne" : "model-velka3ne");
    const int L = static_cast<int>(kStandardGeometry[standard].labels);
    PackedModel model;
    model.standard = standard;
    int id = 0;
    auto text = [&](size_t k) -> const std::string& {
      return k < boundaries.size() ? boundaries[k] : alphabet[k - boundaries.size()];
    };
    const size_t texts = boundaries.size() + alphabet.size();
    for (int digit = 0; digit < 10; ++digit) {
      for (size_t k = 0; k < texts; k += 2, id += L)
        model.features["U0" + std::to_string(digit) + ":" + text(k)] = id;
      for (int pair = 0; pair < 3000; ++pair, id += L) {
        // The first few texts pair with every other, the rest at random.
        const size_t a = pair < 200 ? pair % 20 : rng() % texts;
        const size_t b = pair < 200 ? pair / 20 : rng() % texts;
        model.features["U0" + std::to_string(digit) + ":" + text(a) + "/" + text(b)] = id;
      }
    }
    ASSERT_TRUE(testing::writePackedModel(name, model));
    std::unique_ptr<Tagger> created(createTagger(("-m " + name).c_str()));
    ASSERT_NE(nullptr, created) << getTaggerError();
    TaggerImpl* tagger = static_cast<TaggerImpl*>(created.get());
    FeatureIndex* index = tagger->feature_index();
    const int count = kStandardGeometry[standard].unigram_templates;
    std::vector<std::vector<std::string> > sentences;
    for (size_t tokens = 0; tokens < 200000;) {
      // Now and then one longer than the stretches the index is asked for.
      sentences.emplace_back(sentences.size() % 500 == 7 ? 2500 : 1 + rng() % 40);
      for (std::string& c : sentences.back())
        c = alphabet[rng() % 8 < 2 ? rng() % 12 : rng() % alphabet.size()];
      tokens += sentences.back().size();
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::vector<std::string>& sentence : sentences) {
        tagger->clear();
        for (const std::string& c : sentence) ASSERT_TRUE(tagger->add(c.c_str()));
        ASSERT_TRUE(index->buildFeatures(tagger));
        std::string key;
        for (size_t i = 0; i < sentence.size(); ++i) {
          std::vector<int> expected;
          for (int k = 0; k < count; ++k) {
            index->makeFeatureString(&key, k, i, *tagger);
            const int found = index->featureId(key.c_str());
            if (found != -1) expected.push_back(found);
          }
          std::vector<int> listed;
          for (const int* f = index->feature_cache()[tagger->feature_id() + i]; *f != -1; ++f)
            listed.push_back(*f);
          ASSERT_EQ(expected, listed) << "standard " << standard << " pass " << pass
                                      << " token " << i;
        }
      }
    }
  }
}

// Texts with a code: one byte, two bytes, and three of a UTF-8
// character's form; every code its own, below kCodes.
TEST(TextCode, OneCodePerTextOfItsForm) {
  const uint32_t none = FeatureIndex::kNoCode;
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"a", 'a'},
      {"\xff", 0xff},
      {"ab", 256 + ('a' << 8 | 'b')},
      {"\xd6\xd0", 256 + 0xd6d0},
      {"\xe4\xb8\xad", FeatureIndex::kThreeByteCodes + 0x4e2d},  // U+4E2D
      {"\xe0\x80\x80", FeatureIndex::kThreeByteCodes},
      {"\xef\xbf\xbf", FeatureIndex::kCodes - 1},
      {"", none},
      {"abc", none},
      {"\xf0\xb8\xad", none},
      {"\xe4\xc8\xad", none},
      {"\xe4\xb8\x2d", none},
      {"\xe4\xb8\xad\xad", none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.code, FeatureIndex::textCode(c.text.data(), c.text.size())) << c.text;
  std::vector<char> seen(FeatureIndex::kCodes, 0);
  for (uint32_t a = 0xe0; a <= 0xef; ++a)
    for (uint32_t b = 0x80; b <= 0xbf; ++b)
      for (uint32_t c = 0x80; c <= 0xbf; ++c) {
        const char text[3] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        const uint32_t code = FeatureIndex::textCode(text, 3);
        ASSERT_GE(code, FeatureIndex::kThreeByteCodes);
        ASSERT_LT(code, FeatureIndex::kCodes);
        ASSERT_FALSE(seen[code]) << a << " " << b << " " << c;
        seen[code] = 1;
      }
}

// A damaged model must give wrong answers at worst, never a read outside
// the mapping or the weights.
TEST_F(DecoderModelTest, RandomBytesNeverCrash) {
  for (int standard : {0, 1}) {
    const std::string name =
        path(standard == 1 ? "random-msra3ne" : "random-velka3ne");
    std::mt19937 rng(1234 + standard);
    std::string bytes(testing::packedModelSize(standard), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    testing::writeFile(name, bytes);

    DecoderFeatureIndex index;
    ASSERT_TRUE(index.open(name.c_str(), nullptr)) << index.what();
    std::string key;
    for (int n = 0; n < 20000; ++n) {
      key.assign(1 + rng() % 12, ' ');
      for (char& c : key) c = static_cast<char>(1 + rng() % 255);
      const int id = index.featureId(key.c_str());
      if (id >= 0) {
        const size_t block = key[0] == 'U' ? index.ysize()
                                           : index.ysize() * index.ysize();
        EXPECT_LE(id + block, index.size());
      }
    }

    Tagger* tagger = createTagger(("-v 2 -m " + name).c_str());
    ASSERT_NE(nullptr, tagger) << getTaggerError();
    const char* text[] = {"U", "B", "\xa4\xa4", "x", "_B-1", "\xb0\xea"};
    for (int round = 0; round < 20; ++round) {
      tagger->clear();
      for (int k = 0; k < 6; ++k) tagger->add(text[(k + round) % 6]);
      ASSERT_TRUE(tagger->parse());
      for (size_t i = 0; i < tagger->size(); ++i)
        for (size_t j = 0; j < tagger->ysize(); ++j) {
          EXPECT_TRUE(std::isfinite(tagger->emission_cost(i, j)));
          if (i > 0) {
            EXPECT_TRUE(std::isfinite(tagger->prev_transition_cost(i, j, 0)));
          }
        }
      EXPECT_TRUE(std::isfinite(tagger->Z()));
    }
    delete tagger;
  }
}

}  // namespace
}  // namespace ORVEL
