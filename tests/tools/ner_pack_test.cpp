/*
 * Checks the packing of a trained model into a fixed-size layout: a trie block and a weight block,
 * each zero-filled up to the size set for its standard. The helpers build a small trained file in
 * memory: feature strings get weight ids, TinyTrie turns them into double-array units, and
 * trainedModel joins header, labels, templates, trie and weights. The tests write such a file to a
 * temporary directory, pack it and compare bytes and key lookups, or spoil one part and look for
 * the matching error text. Label count, id spacing and trie have to come from the same standard,
 * which modelFor sees to.
 */
#include "ner_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#if __has_include("features/darts.h")
#include "features/darts.h"
// Set only when the header can be found; the test that builds its trie with the library is
// compiled only then.
#define ORVEL_HAVE_DARTS 1
#endif

namespace ORVEL {
namespace {

namespace fs = std::filesystem;

const NerStandard kV = NerStandard::kVelka;
const NerStandard kM = NerStandard::kMsra;

// Writes the low byte first whatever the host's byte order, so 100 becomes 64 00 00 00 in hex.
void putU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// A double array in the trainer's unit layout for a handful of sorted
// keys: each node's children go to the first base whose units are free.
class TinyTrie {
 public:
  // The map hands over its keys in byte order, which place() relies on: keys that share a prefix
  // have to be neighbours.
  explicit TinyTrie(const std::map<std::string, int>& keys)
      : keys_(keys.begin(), keys.end()) {
    grow(1);
    place(0, 0, keys_.size(), 0);
    grow(used_ + 257);  // lookups may step 257 units past a used one
  }
  // A unit takes eight bytes, base before check, so the number of units is the length divided by
  // 8.
  std::string bytes() const {
    std::string out;
    for (size_t i = 0; i < base_.size(); ++i) {
      putU32(&out, static_cast<uint32_t>(base_[i]));
      putU32(&out, check_[i]);
    }
    return out;
  }

 private:
  // Code 0 stands for the end of a key, so byte values are moved up by one. The cast keeps bytes
  // above 0x7F from going negative: 0xD6 gives 215.
  int code(size_t key, size_t depth) const {
    const std::string& k = keys_[key].first;
    return k.size() == depth ? 0 : static_cast<unsigned char>(k[depth]) + 1;
  }
  // Only ever enlarges the arrays. New units are zero in both, which is how freeUnit() recognises
  // an unused one.
  void grow(size_t n) {
    if (base_.size() < n) {
      base_.resize(n, 0);
      check_.resize(n, 0);
    }
  }
  // Unit 0 is the root and is never given to a child. Asking about a unit beyond the arrays
  // enlarges them first, so place() can probe any base.
  bool freeUnit(size_t u) {
    grow(u + 1);
    return u != 0 && check_[u] == 0 && base_[u] == 0;
  }
  // Keys left to right - 1 share their first depth bytes, and unit is the node for that prefix.
  // They are grouped by their next code, and each group becomes a child. At the root "B" has code
  // 67 and the strings starting with U have code 86, so with base 1 the children are units 68 and
  // 87.
  void place(size_t unit, size_t left, size_t right, size_t depth) {
    std::vector<std::pair<int, std::pair<size_t, size_t>>> children;
    for (size_t i = left; i < right; ++i) {
      const int c = code(i, depth);
      if (children.empty() || children.back().first != c) {
        children.push_back({c, {i, i + 1}});
      } else {
        children.back().second.second = i + 1;
      }
    }
    uint32_t b = 1;
    for (;; ++b) {
      // No two nodes may share a base: check holds the parent's base, so a lookup could otherwise
      // step from one node into the children of the other.
      if (bases_.count(b)) continue;
      bool fits = true;
      for (const auto& ch : children) fits = fits && freeUnit(b + ch.first);
      if (fits) break;
    }
    bases_.insert(b);
    base_[unit] = static_cast<int32_t>(b);
    // All children are claimed before any of them is descended into; a deeper node could otherwise
    // take a unit meant for a sibling.
    for (const auto& ch : children) {
      check_[b + ch.first] = b;
      used_ = std::max<size_t>(used_, b + ch.first + 1);
    }
    for (const auto& ch : children) {
      if (ch.first == 0) {
        // A key's value is stored as -id - 1, which is negative even for id 0 and so cannot be
        // confused with a base, which is at least 1. With code 0 the unit is b itself.
        base_[b] = -keys_[ch.second.first].second - 1;
      } else {
        place(b + ch.first, ch.second.first, ch.second.second, depth + 1);
      }
    }
  }

  std::vector<std::pair<std::string, int>> keys_;
  std::vector<int32_t> base_;
  std::vector<uint32_t> check_;
  std::set<uint32_t> bases_;
  // One past the highest unit claimed so far.
  size_t used_ = 1;
};

// Feature strings as the trainer would hold them for a short sentence,
// with ids spaced by the label count: "B" owns L * L weights, the rest L.
std::map<std::string, int> featureIds(size_t labels, uint32_t* maxid) {
  const std::vector<std::string> strings = {
      "B",          "U01:_B-1",         "U02:\xD6\xD0",
      "U02:\xB9\xFA", "U03:_B+1",         "U06:_B-1/\xD6\xD0",
      "U07:\xD6\xD0/\xB9\xFA", "U09:_B-1/_B+1", "U09:\xD6\xD0/_B+1"};
  std::map<std::string, int> ids;
  uint32_t next = 0;
  for (const std::string& s : strings) {  // already in byte order
    ids[s] = static_cast<int>(next);
    // With 19 labels "B" owns 361 weights, so the next string gets id 361 and the one after it
    // 380. The eight U strings bring the total to 513.
    next += static_cast<uint32_t>(s[0] == 'U' ? labels : labels * labels);
  }
  *maxid = next;
  return ids;
}

// The fields are written out as they stand, without a check that they agree, so a test can spoil
// one of them and keep the rest.
struct ModelParts {
  std::vector<std::string> labels;
  std::vector<std::string> templates = {"U02:%x[0,0]", "B"};
  std::string trie;
  uint32_t maxid = 0;
};

std::string trainedModel(const ModelParts& p) {
  std::string labels, templates;
  for (const std::string& l : p.labels) labels += l + '\0';
  // Templates are padded with NULs until both blocks together are a multiple of four bytes, which
  // puts the trie and the weights on 4-byte boundaries. If the labels take 173 bytes, the 14 bytes
  // of templates make 187 and one NUL is added.
  for (const std::string& t : p.templates) templates += t + '\0';
  while ((labels.size() + templates.size()) % 4 != 0) templates += '\0';
  // Fields that the damage tests overwrite by offset: version at 0, weight count at 16, trie size
  // at 24, label size at 28. The labels start at 32, and the template size follows directly after
  // them.
  std::string out;
  putU32(&out, 100);
  putU32(&out, 0);
  const double cost = 1.0;
  uint64_t bits;
  std::memcpy(&bits, &cost, sizeof(bits));
  putU32(&out, uint32_t(bits));
  putU32(&out, uint32_t(bits >> 32));
  putU32(&out, p.maxid);
  putU32(&out, 1);
  putU32(&out, static_cast<uint32_t>(p.trie.size()));
  putU32(&out, static_cast<uint32_t>(labels.size()));
  out += labels;
  putU32(&out, static_cast<uint32_t>(templates.size()));
  out += templates;
  out += p.trie;
  for (uint32_t k = 0; k < p.maxid; ++k) {
    // The weights cycle through seven values from -0.5 to 1.0, all exact in a float, so a block
    // copied from a slightly wrong offset would not compare equal.
    const float w = 0.25f * float(k % 7) - 0.5f;
    uint32_t u;
    std::memcpy(&u, &w, sizeof(u));
    putU32(&out, u);
  }
  return out;
}

ModelParts modelFor(NerStandard standard, std::map<std::string, int>* ids) {
  ModelParts p;
  // Labels come first, since their number sets the spacing of the ids, and the ids in turn are the
  // values stored in the trie.
  p.labels = nerLabelNames(standard);
  *ids = featureIds(p.labels.size(), &p.maxid);
  p.trie = TinyTrie(*ids).bytes();
  return p;
}

class NerPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ner-pack-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern then
    // holds the real directory name.
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Writing the same name again replaces the content.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_),
                                             fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(NerPackTest, PackedModelHasTheRowSizesAndAnswersEveryKeyAlike) {
  for (NerStandard standard : {kV, kM}) {
    std::map<std::string, int> ids;
    const ModelParts parts = modelFor(standard, &ids);
    const std::string trained = trainedModel(parts);
    const std::string in = write("trained", trained);
    const std::string out =
        (dir_ / (standard == kM ? "model-msra3ne" : "model-velka3ne")).string();
    PackSummary summary;
    std::string error;
    ASSERT_TRUE(packModel(in, standard, out, &summary, &error)) << error;

    const DecoderGeometry g = decoderGeometry(standard);
    const std::string packed = slurp(out);
    ASSERT_EQ(packed.size(), size_t(g.trie_bytes) + 4 * size_t(g.weights));
    EXPECT_EQ(packed.compare(0, parts.trie.size(), parts.trie), 0);
    const size_t pad = g.trie_bytes - parts.trie.size();
    EXPECT_EQ(packed.compare(parts.trie.size(), pad, std::string(pad, '\0')), 0);
    // The weights are the last block of the trained file, four bytes each, so they can be cut from
    // its end without parsing the header.
    const std::string weights = trained.substr(trained.size() - 4 * parts.maxid);
    EXPECT_EQ(packed.compare(g.trie_bytes, weights.size(), weights), 0);
    EXPECT_EQ(packed.find_first_not_of('\0', g.trie_bytes + weights.size()),
              std::string::npos);

    const size_t units = g.trie_bytes / kTrieUnitBytes;
    for (const auto& [key, id] : ids) {
      EXPECT_EQ(trieLookup(parts.trie.data(), parts.trie.size() / 8, key), id) << key;
      EXPECT_EQ(trieLookup(packed.data(), units, key), id) << key;
    }
    // Proper prefixes of stored keys such as "U02:" and "U09:_B-1", and stored keys with an extra
    // byte such as "BB", must miss as well.
    for (const char* absent : {"", "U", "U02:", "BB", "U09:_B-1", "U01:_B-1/"}) {
      EXPECT_EQ(trieLookup(packed.data(), units, absent), -1) << absent;
    }
    EXPECT_EQ(summary.weights, parts.maxid);
    // The two entries are the trained input and the packed output. The output is removed below so
    // that the count holds again for the second standard.
    EXPECT_EQ(entries(), 2u) << "no temporary file is left behind";
    fs::remove(out);
  }
}

TEST_F(NerPackTest, ModelsThatDoNotFitAreRefused) {
  std::map<std::string, int> ids;
  const ModelParts msra = modelFor(kM, &ids);
  struct Case {
    const char* name;
    ModelParts parts;
    NerStandard standard;
    const char* out;
    std::vector<const char*> message;
  };
  // Each case is a good kM model with at most one field changed after it is added. The first is a
  // single weight over the limit, the second one 8-byte unit over, so the size is still a valid
  // trie size.
  std::vector<Case> cases;
  cases.push_back({"too many weights", msra, kM, "model-msra3ne",
                   {"2094143 weights are more than the 2094142",
                    "higher frequency cut-off (orvel-learn -f)"}});
  cases.back().parts.maxid = 2094143;
  cases.push_back({"trie too large", msra, kM, "model-msra3ne",
                   {"trie of 2467920 bytes is larger than the 2467912 bytes",
                    "higher frequency cut-off (orvel-learn -f)"}});
  cases.back().parts.trie.resize(2467920, '\0');
  cases.push_back({"one label short", msra, kM, "model-msra3ne",
                   {"model has 18 labels", "expects 19"}});
  cases.back().parts.labels.pop_back();
  cases.push_back({"msra labels for velka", msra, kV, "model-velka3ne",
                   {"model has 19 labels", "velka recogniser expects 16"}});
  cases.push_back({"foreign label names", msra, kM, "model-msra3ne",
                   {"label 0 is \"O\" where the msra recogniser expects \"00-O\""}});
  cases.back().parts.labels[0] = "O";
  // The model fits kM, but the output name selects the velka row, and that mismatch alone is
  // refused.
  cases.push_back({"name picks the other row", msra, kM, "model-velka3ne",
                   {"velka geometry"}});

  for (const Case& c : cases) {
    const std::string in = write("trained", trainedModel(c.parts));
    const std::string out = (dir_ / c.out).string();
    PackSummary summary;
    std::string error;
    EXPECT_FALSE(packModel(in, c.standard, out, &summary, &error)) << c.name;
    for (const char* part : c.message) {
      EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_FALSE(fs::exists(out)) << c.name;
    // Only the input remains, so a refused model leaves neither an output nor a temporary file.
    EXPECT_EQ(entries(), 1u) << c.name;
  }
}

TEST_F(NerPackTest, DamagedFilesAreRefused) {
  std::map<std::string, int> ids;
  const std::string good = trainedModel(modelFor(kM, &ids));
  // Length of the label block with one NUL per name; the template size field is at 32 +
  // label_bytes.
  uint32_t label_bytes = 0;
  for (const std::string& name : nerLabelNames(kM)) label_bytes += name.size() + 1;
  // Returns a copy of the good file with one little-endian 32-bit field replaced.
  auto with = [&](size_t offset, uint32_t value) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[offset + i] = char((value >> (8 * i)) & 0xFF);
    return s;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "too short for a trained model header (0 bytes)"},
      {"cut in the header", good.substr(0, 20), "too short"},
      {"wrong version", with(0, 99), "version field is 99, expected 100"},
      {"cut in the labels", good.substr(0, 40), "label block of"},
      {"label size past the end", with(28, 1u << 30), "does not fit in a file of"},
      {"template size past the end", with(32 + label_bytes, 1u << 30),
       "template block of"},
      {"unaligned blocks", with(32 + label_bytes, 4), "4-byte boundary"},
      {"odd trie size", with(24, 100), "not a positive multiple of 8"},
      {"trie past the end", with(24, 1u << 30), "trie block of"},
      {"one weight byte short", good.substr(0, good.size() - 1), "follow the trie"},
      {"one byte too many", good + '\0', "follow the trie"},
      {"no weights", with(16, 0), "weight count 0"},
  };
  // Confirms the offsets used in the table: the labels begin at 32 and their last NUL is just
  // before the template size. The explicit length 5 keeps the NUL in the comparison string.
  ASSERT_EQ(good.compare(32, 5, std::string("00-O\0", 5)), 0);
  ASSERT_EQ(good[32 + label_bytes - 1], '\0');
  for (const auto& c : cases) {
    TrainedModel model;
    std::string error;
    EXPECT_FALSE(parseTrainedModel(c.bytes.data(), c.bytes.size(), &model, &error))
        << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  TrainedModel model;
  std::string error;
  ASSERT_TRUE(parseTrainedModel(good.data(), good.size(), &model, &error)) << error;
  // The padding NULs after the last template must not come back as empty templates.
  EXPECT_EQ(model.templates, (std::vector<std::string>{"U02:%x[0,0]", "B"}));
  EXPECT_EQ(model.labels, nerLabelNames(kM));

  const std::string in = write("trained", good.substr(0, good.size() - 4));
  PackSummary summary;
  EXPECT_FALSE(packModel(in, kM, (dir_ / "model-msra3ne").string(), &summary, &error));
  // rfind from position 0 can match only at the very start, so this asks that the message begin
  // with the input path.
  EXPECT_EQ(error.rfind(in + ": ", 0), 0u) << error;
}

TEST(NerPackGeometry, TheModelNamePicksTheRowAsTheRecogniserDoes) {
  EXPECT_EQ(standardForModelName("model-msra3ne"), kM);
  EXPECT_EQ(standardForModelName("/x/trained-msra3ne"), kM);
  EXPECT_EQ(standardForModelName("model-velka3ne"), kV);
  // A name that mentions neither standard gets the velka row.
  EXPECT_EQ(standardForModelName("model"), kV);
  EXPECT_EQ(decoderGeometry(kV).trie_bytes, 4870728u);
  EXPECT_EQ(decoderGeometry(kM).weights, 2094142u);
}

#ifdef ORVEL_HAVE_DARTS
// The same check with a trie built by the library's own construction.
TEST_F(NerPackTest, PackedLibraryTrieAnswersEveryKeyAlike) {
  std::map<std::string, int> ids;
  ModelParts parts = modelFor(kM, &ids);
  // The pointers refer to the keys inside ids, so the map must not change before build() returns.
  // Its byte order is also the sorted order that build() needs.
  std::vector<const char*> keys;
  std::vector<int> values;
  for (const auto& [key, id] : ids) {
    keys.push_back(key.c_str());
    values.push_back(id);
  }
  DoubleArray da;
  ASSERT_EQ(da.build(keys.size(), keys.data(), nullptr, values.data()), 0);
  parts.trie.assign(reinterpret_cast<const char*>(da.array()),
                    da.size() * kTrieUnitBytes);
  const std::string in = write("trained", trainedModel(parts));
  const std::string out = (dir_ / "model-msra3ne").string();
  PackSummary summary;
  std::string error;
  ASSERT_TRUE(packModel(in, kM, out, &summary, &error)) << error;
  const std::string packed = slurp(out);
  const size_t units = decoderGeometry(kM).trie_bytes / kTrieUnitBytes;
  DoubleArray mapped;
  // The library searches the packed bytes themselves, zero filling included, so packed has to
  // outlive the lookups.
  mapped.set_array(packed.data(), units);
  for (const auto& [key, id] : ids) {
    EXPECT_EQ(trieLookup(packed.data(), units, key), id) << key;
    EXPECT_EQ(mapped.exactMatchSearch(key.c_str()), id) << key;
  }
  EXPECT_EQ(trieLookup(packed.data(), units, "U02:"), -1);
}
#endif

}  // namespace
}  // namespace ORVEL
