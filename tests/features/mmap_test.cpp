#include "features/mmap.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "features/darts.h"
#include "support/file_check.h"

namespace ORVEL {
namespace {

class MmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "orvel_mmap_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

const char kRaw[] = "model\0\x01\xFE\xFF bytes";
const std::string kBytes(kRaw, sizeof kRaw - 1);

TEST_F(MmapTest, ReadOnlyMappingShowsTheWholeFile) {
  const std::string path = write("model", kBytes);
  Mmap<char> mmap;
  ASSERT_TRUE(mmap.open(path.c_str())) << mmap.what();
  EXPECT_EQ(kBytes.size(), mmap.size());
  EXPECT_EQ(kBytes, std::string(mmap.begin(), mmap.end()));
  EXPECT_STREQ("", mmap.what());
  EXPECT_EQ(path, mmap.file_name());
}

TEST_F(MmapTest, ReadOnlyViewsOfOneFileAreShared) {
  const std::string path = write("model", kBytes);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(0, ::link(path.c_str(), link.c_str()));
  Mmap<char> a, b, c;
  ASSERT_TRUE(a.open(path.c_str())) << a.what();
  ASSERT_TRUE(b.open(path.c_str())) << b.what();
  ASSERT_TRUE(c.open(link.c_str())) << c.what();
  EXPECT_EQ(a.begin(), b.begin());
  EXPECT_EQ(a.begin(), c.begin());
  EXPECT_EQ(link, c.file_name());
  // The view outlives the holder that made it.
  a.close();
  EXPECT_EQ(kBytes, std::string(b.begin(), b.end()));
  // A writable view is a view of its own, and what it writes shows in the
  // shared one, as in any two views of a file.
  {
    Mmap<char> w;
    ASSERT_TRUE(w.open(path.c_str(), "r+")) << w.what();
    EXPECT_NE(b.begin(), w.begin());
    w.begin()[0] = 'M';
  }
  EXPECT_EQ('M', b.begin()[0]);
  // A file put in the name's place is another file: a view of its own,
  // while the old view keeps the old bytes.
  const std::string other = write("other", "longer bytes than before");
  ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
  Mmap<char> d;
  ASSERT_TRUE(d.open(path.c_str())) << d.what();
  EXPECT_NE(b.begin(), d.begin());
  EXPECT_EQ("longer bytes than before", std::string(d.begin(), d.end()));
  EXPECT_EQ('M', b.begin()[0]);
  EXPECT_EQ(kBytes.size(), b.size());
  b.close();
  c.close();
  ASSERT_TRUE(a.open(link.c_str())) << a.what();
  EXPECT_EQ("M" + kBytes.substr(1), std::string(a.begin(), a.end()));
}

TEST_F(MmapTest, ASharedViewIsCheckedOnceForAllItsHolders) {
  const std::string path = write("model", kBytes);
  std::atomic<int> checks{0};
  auto holds = [&] {
    ++checks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  std::vector<Mmap<char> > views(6);
  for (Mmap<char>& m : views) ASSERT_TRUE(m.open(path.c_str())) << m.what();
  {
    // Asked at once from several threads: one check, and every asker
    // waits for its answer.
    std::vector<std::thread> askers;
    std::atomic<int> told{0};
    for (Mmap<char>& m : views)
      askers.emplace_back([&] { told += checkSharedView(m.begin(), 2, 4, holds); });
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(1, checks.load());
    EXPECT_EQ(6, told.load());
  }
  {
    // A check in parts: the askers share them, each part is checked once,
    // and every asker is told the whole answer, also when one part fails.
    // Each round its own range: a sound one is never checked again.
    size_t round = 0;
    for (const size_t failing : {size_t{0}, size_t{23}, size_t{99}}) {
      const size_t offset = 10 + round++;
      std::vector<std::atomic<int> > parts(24);
      auto part_holds = [&](size_t p) {
        ++parts[p];
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return p != failing;
      };
      std::vector<std::thread> askers;
      std::atomic<int> told{0};
      for (Mmap<char>& m : views)
        askers.emplace_back(
            [&] { told += checkSharedViewInParts(m.begin(), offset, 5, parts.size(), part_holds); });
      for (std::thread& t : askers) t.join();
      // An asker come after a failed check checks anew: at least once then.
      for (size_t p = 0; p < parts.size(); ++p) {
        if (failing == 99)
          EXPECT_EQ(1, parts[p].load()) << "part " << p;
        else
          EXPECT_LE(1, parts[p].load()) << "part " << p << ", failing part " << failing;
      }
      EXPECT_EQ(failing == 99 ? 6 : 0, told.load()) << "failing part " << failing;
    }
    // Found sound once, the range is not checked again; a failed one is.
    EXPECT_TRUE(checkSharedViewInParts(views[0].begin(), 12, 5, 24, [](size_t) { return false; }));
    EXPECT_TRUE(checkSharedViewInParts(views[0].begin(), 10, 5, 24, [](size_t) { return true; }));
  }
  // Another range is another check; a false answer is asked again.
  int fails = 0;
  auto fails_check = [&] { ++fails; return false; };
  EXPECT_FALSE(checkSharedView(views[0].begin(), 0, 4, fails_check));
  EXPECT_FALSE(checkSharedView(views[1].begin(), 0, 4, fails_check));
  EXPECT_EQ(2, fails);
  // A view that is not shared, and a view made anew once all its holders
  // have gone, are checked again.
  Mmap<char> writable;
  ASSERT_TRUE(writable.open(path.c_str(), "r+")) << writable.what();
  EXPECT_TRUE(checkSharedView(writable.begin(), 2, 4, holds));
  EXPECT_TRUE(checkSharedView(writable.begin(), 2, 4, holds));
  EXPECT_EQ(3, checks.load());
  for (Mmap<char>& m : views) m.close();
  Mmap<char> again;
  ASSERT_TRUE(again.open(path.c_str())) << again.what();
  EXPECT_TRUE(checkSharedView(again.begin(), 2, 4, holds));
  EXPECT_EQ(4, checks.load());
}

TEST_F(MmapTest, FailedOpensReportTheirStep) {
  const std::string empty = write("empty", "");
  const std::string model = write("model", kBytes);
  const std::string missing = dir_ + "/missing";
  const struct {
    std::string path;
    const char* mode;
    std::string text;
  } cases[] = {
      {missing, "r",
       "mmap(117) [hFile != INVALID_HANDLE_VALUE] CreateFile() failed: " +
           missing},
      {model, "w", "mmap(112) [false] unknown open mode:" + model},
      {model, "rw", "mmap(112) [false] unknown open mode:" + model},
      {model, "", "mmap(112) [false] unknown open mode:" + model},
      {empty, "r", "mmap(123) [hMap] CreateFileMapping() failed: " + empty},
      {empty, "r+", "mmap(123) [hMap] CreateFileMapping() failed: " + empty},
      {dir_, "r", "mmap(123) [hMap] CreateFileMapping() failed: " + dir_},
  };
  for (const auto& c : cases) {
    Mmap<char> mmap;
    EXPECT_FALSE(mmap.open(c.path.c_str(), c.mode));
    EXPECT_EQ(c.text, mmap.what());
    EXPECT_EQ(c.path, mmap.file_name());
    EXPECT_EQ(nullptr, mmap.begin());
    EXPECT_EQ(0u, mmap.size());
  }
}

TEST_F(MmapTest, FailedReopenClosesTheEarlierMapping) {
  const std::string path = write("model", kBytes);
  Mmap<char> mmap;
  ASSERT_TRUE(mmap.open(path.c_str()));
  EXPECT_FALSE(mmap.open((dir_ + "/missing").c_str()));
  EXPECT_EQ(nullptr, mmap.begin());
  EXPECT_EQ(0u, mmap.size());

  const std::string other = write("other", "xyz");
  ASSERT_TRUE(mmap.open(other.c_str()));
  EXPECT_EQ("xyz", std::string(mmap.begin(), mmap.end()));
}

TEST_F(MmapTest, ReadWriteChangesReachTheFile) {
  const std::string path = write("model", kBytes);
  {
    Mmap<char> mmap;
    ASSERT_TRUE(mmap.open(path.c_str(), "r+")) << mmap.what();
    mmap.begin()[0] = 'M';
    mmap.end()[-1] = '!';
  }
  std::string expected = kBytes;
  expected.front() = 'M';
  expected.back() = '!';
  EXPECT_EQ(expected, read(path));
}

TEST_F(MmapTest, CloseIsSafeTwiceAndBeforeOpen) {
  Mmap<char> never;
  never.close();
  EXPECT_EQ(nullptr, never.begin());

  const std::string path = write("model", kBytes);
  Mmap<char> mmap;
  ASSERT_TRUE(mmap.open(path.c_str()));
  mmap.close();
  mmap.close();
  EXPECT_EQ(nullptr, mmap.begin());
  EXPECT_EQ(mmap.begin(), mmap.end());
  EXPECT_EQ(0u, mmap.size());
  EXPECT_STREQ("", mmap.what());
}

TEST_F(MmapTest, SizeIsNotCutToThirtyTwoBits) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "needs a 64-bit address space";
  const uint64_t length = (uint64_t{1} << 32) + 3;
  const std::string path = write("large", "");
  // Sparse: no disk space is spent and only the last page is touched.
  if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0) {
    GTEST_SKIP() << "file system refuses a sparse file of 4 GiB";
  }
  Mmap<char> mmap;
  ASSERT_TRUE(mmap.open(path.c_str())) << mmap.what();
  EXPECT_EQ(length, mmap.size());
  EXPECT_EQ(length, static_cast<uint64_t>(mmap.end() - mmap.begin()));
  EXPECT_EQ('\0', mmap.end()[-1]);
}

// The way a decoder reads its model: units written out by a built trie are
// searched in place inside the mapping.
TEST_F(MmapTest, MappedTrieAnswersLikeTheBuiltOne) {
  const char* keys[] = {"B", "U00:a", "U00:b", "U01:\xB0\xA1"};
  const int values[] = {0, 361, 380, 399};
  DoubleArray built;
  ASSERT_EQ(0, built.build(4, keys, nullptr, values));
  const std::string path = write(
      "model", std::string(reinterpret_cast<const char*>(built.array()),
                           built.total_size()));

  Mmap<char> mmap;
  ASSERT_TRUE(mmap.open(path.c_str())) << mmap.what();
  DoubleArray mapped;
  mapped.set_array(mmap.begin(), mmap.size() / sizeof(DoubleArray::Unit));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(values[i], mapped.exactMatchSearch(keys[i]));
  }
  EXPECT_EQ(-1, mapped.exactMatchSearch("U00:"));
}

TEST_F(MmapTest, WiderElementsSpanTheSameBytes) {
  const std::string path = write("words", std::string(12, '\x01'));
  Mmap<uint32_t> mmap;
  ASSERT_TRUE(mmap.open(path.c_str()));
  EXPECT_EQ(12u, mmap.size());
  ASSERT_EQ(3, mmap.end() - mmap.begin());
  EXPECT_EQ(0x01010101u, mmap.begin()[2]);
}

}  // namespace
}  // namespace ORVEL
