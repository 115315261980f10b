/*
 * Runs splitAll and splitNonEmpty over a table of texts, separator sets and limits. Both work on a
 * writable, null-terminated buffer and store pointers into it, so a case copies its text first.
 * They differ on empty fields: splitAll keeps them, splitNonEmpty drops them.
 */
#include "support/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ORVEL {
namespace {

enum Mode { kAll, kNonEmpty };

struct SplitCase {
  Mode mode;
  std::string text;
  const char* separators;
  size_t max;
  std::vector<std::string> fields;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheFields) {
  const SplitCase& c = GetParam();
  std::vector<char> buffer(c.text.begin(), c.text.end());
  buffer.push_back('\0');
  // One slot more than max, all null, so that out[n] can be read even when n equals max and still
  // shows a write past the count.
  std::vector<char*> out(c.max + 1, nullptr);
  const size_t n =
      c.mode == kAll
          ? splitAll(buffer.data(), c.separators, out.data(), c.max)
          : splitNonEmpty(buffer.data(), c.separators, out.data(), c.max);
  // Has to stop the test: a larger count would index c.fields past its end below.
  ASSERT_EQ(c.fields.size(), n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(c.fields[i], out[i]) << "field " << i;
    // Fields point into the caller's buffer.
    EXPECT_GE(out[i], buffer.data());
    EXPECT_LT(out[i], buffer.data() + buffer.size());
  }
  EXPECT_EQ(nullptr, out[n]) << "wrote past the fields it counted";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{kAll, "a\t\tb", "\t ", 8, {"a", "", "b"}},
        SplitCase{kAll, "", "\t ", 8, {""}},
        SplitCase{kAll, "x y", "\t ", 1, {"x"}},
        SplitCase{kAll, "x y z", "\t ", 2, {"x", "y"}},
        SplitCase{kAll, "key: value", "\t ", 2, {"key:", "value"}},
        SplitCase{kAll, " a ", "\t ", 8, {"", "a", ""}},
        SplitCase{kAll, "a b", "\t ", 0, {}},
        SplitCase{kAll, "a b", "", 8, {"a b"}},
        SplitCase{kAll, "a,b;c", ",;", 8, {"a", "b", "c"}},
        SplitCase{kNonEmpty, " \tx  y\t", "\t ", 8, {"x", "y"}},
        SplitCase{kNonEmpty, " \t \t", "\t ", 8, {}},
        SplitCase{kNonEmpty, "", "\t ", 8, {}},
        SplitCase{kNonEmpty, "a  b  c", "\t ", 2, {"a", "b"}},
        SplitCase{kNonEmpty, "tok 1 1", "\t ", 1024, {"tok", "1", "1"}}));

TEST(SplitAllTest, StopsAtMaxLeavingTheRestOfTheText) {
  char text[] = "x y z";
  char* out[1];
  ASSERT_EQ(1u, splitAll(text, "\t ", out, 1));
  EXPECT_STREQ("x", out[0]);
  // The separator at index 1 was cut to end "x"; the space at index 3 must survive, as the limit
  // was reached.
  EXPECT_STREQ("y z", text + 2) << "text after the last field was cut";
}

}  // namespace
}  // namespace ORVEL
