// The cluster table and the cluster columns it gives the evidence: the
// path prefixes of each column, the unknown path, lookups in the folded
// form, and the file's errors.
#include "features/clusters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "features/evidence.h"

namespace ORVEL {
namespace {

constexpr int kMsra = 1;

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

std::vector<std::string> clusterColumns(const EvidenceBuilder& builder, size_t k) {
  std::vector<std::string> columns;
  for (size_t c = kFirstClusterColumn; c <= kAllEvidenceColumns; ++c)
    columns.push_back(builder.column(k, c));
  return columns;
}

TEST(Clusters, ColumnsHoldThePathPrefixes) {
  // zhong (D6D0) of twelve bits, guo (B9FA) of three, 7 of five; the
  // file writes them folded, as ner-clusters does.
  const std::string path = writeTemp(
      "clusters_test.clusters",
      "\xd6\xd0\t010011100101\t30\n\xb9\xfa 101\n\n7\t11000\t4\r\n");
  ClusterTable table;
  std::string error;
  ASSERT_TRUE(table.load(path, &error)) << error;
  EXPECT_EQ(3u, table.size());
  EvidenceBuilder builder(kMsra, nullptr, &table);
  // Full-width 7 (A3B7) is looked up as 7; x is not in the table.
  builder.build({"\xd6\xd0", "\xb9\xfa", "\xa3\xb7", "x"});
  const struct {
    size_t k;
    std::vector<std::string> columns;  // 4, 6 and 10 bits, the whole path
  } cases[] = {
      {0, {"0100", "010011", "0100111001", "010011100101"}},
      {1, {"101", "101", "101", "101"}},
      {2, {"1100", "11000", "11000", "11000"}},
      {3, {"-", "-", "-", "-"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.columns, clusterColumns(builder, c.k)) << c.k;
    // The texts are padded as the tagger's own, which take them as they
    // are.
    for (size_t col = kFirstClusterColumn; col <= kAllEvidenceColumns; ++col) {
      size_t length = 0;
      const char* text = builder.columnText(c.k, col, &length);
      if (length > 1) {
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(text) % 16);
        EXPECT_EQ('\0', text[length]);
      }
    }
  }
  // The other columns are what they were without clusters, and a builder
  // without a table has the unknown path throughout.
  EvidenceBuilder plain(kMsra, nullptr);
  plain.build({"\xd6\xd0", "\xb9\xfa", "\xa3\xb7", "x"});
  for (size_t k = 0; k < 4; ++k) {
    for (size_t c = 1; c < kFirstClusterColumn; ++c)
      EXPECT_EQ(plain.column(k, c), builder.column(k, c)) << k << ' ' << c;
    EXPECT_EQ(std::vector<std::string>(kClusterColumns, "-"),
              clusterColumns(plain, k));
  }
}

TEST(Clusters, RefusesAMalformedFileAndKeepsWhatItHad) {
  const struct {
    const char* text;
    const char* reason;  // after "PATH:"
  } cases[] = {
      {"\xd6\xd0\n", "1: expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character"},
      {"\xd6\xd0 01 3 4\n", "1: expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character"},
      {"ab 01\n", "1: expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character"},
      {"\xd6 01\n", "1: expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character"},
      {"x 01 3x\n", "1: expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character"},
      {"x 01\n\ny 012\n", "3: a path is 1 to 64 bits of 0 and 1"},
      {"x 01\ny 0101010101010101010101010101010101010101010101010101010101010101"
       "0\n",
       "2: a path is 1 to 64 bits of 0 and 1"},
      {"x 01\nx 10\n", "2: the character is given twice"},
  };
  ClusterTable table;
  ASSERT_TRUE(table.add('y', "0110"));
  for (const auto& c : cases) {
    const std::string path = writeTemp("clusters_test_bad.clusters", c.text);
    std::string error;
    EXPECT_FALSE(table.load(path, &error)) << c.text;
    EXPECT_EQ(path + ":" + c.reason, error);
    EXPECT_EQ(1u, table.size());
    EXPECT_NE(0u, table.clusterOf('y'));
    EXPECT_EQ(0u, table.clusterOf('x'));
  }
  std::string error;
  const std::string missing = testing::TempDir() + "/no-such.clusters";
  EXPECT_FALSE(table.load(missing, &error));
  EXPECT_EQ(missing + ": cannot open for reading", error);
}

TEST(Clusters, CharactersOfOnePathShareTheirCluster) {
  ClusterTable table;
  ASSERT_TRUE(table.add('a', "0110"));
  ASSERT_TRUE(table.add('b', "0110"));
  ASSERT_TRUE(table.add('c', "0111"));
  EXPECT_EQ(table.clusterOf('a'), table.clusterOf('b'));
  EXPECT_NE(table.clusterOf('a'), table.clusterOf('c'));
  // A character given again moves to its new path.
  ASSERT_TRUE(table.add('b', "0111"));
  EXPECT_EQ(table.clusterOf('c'), table.clusterOf('b'));
  EXPECT_EQ(3u, table.size());
  EXPECT_FALSE(table.add('d', ""));
  EXPECT_FALSE(table.add('d', "01a"));
  EXPECT_EQ(0u, table.clusterOf('d'));
}

}  // namespace
}  // namespace ORVEL
