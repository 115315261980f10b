/*
 * Checks that timer readings do not fall, and that progress_timer writes its elapsed time to the
 * given stream on destruction. The tests end the timer's life with an inner scope, then read the
 * stream.
 */
#include "support/timer.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace ORVEL {
namespace {

TEST(TimerTest, ElapsedNeverGoesBack) {
  timer t;
  const double first = t.elapsed();
  EXPECT_GE(first, 0.0);
  EXPECT_GE(t.elapsed(), first);
}

TEST(ProgressTimerTest, PrintsSecondsWithTwoDecimalsAndTwoLineEnds) {
  std::ostringstream os;
  { progress_timer t(os); }
  EXPECT_TRUE(std::regex_match(os.str(), std::regex("[0-9]+\\.[0-9]{2} s\n\n")))
      << "got: " << os.str();
}

TEST(ProgressTimerTest, PrintsAfterWhatTheScopeWrote) {
  std::ostringstream os;
  {
    progress_timer t(os);
    os << "\nDone!";
  }
  EXPECT_TRUE(
      std::regex_match(os.str(), std::regex("\nDone![0-9]+\\.[0-9]{2} s\n\n")))
      << "got: " << os.str();
}

TEST(ProgressTimerTest, RestoresNotationAndPrecision) {
  struct Case {
    const char* name;
    std::ios_base::fmtflags notation;
    std::streamsize precision;
    const char* after;  // 2.5 printed once the timer is gone
  };
  const Case cases[] = {
      {"default", std::ios_base::fmtflags(), 6, "2.5"},
      {"scientific", std::ios_base::scientific, 3, "2.500e+00"},
      {"fixed with 5 decimals", std::ios_base::fixed, 5, "2.50000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream os;
    // The mask clears the old notation bits first, so the empty value of the first case selects
    // the default format.
    os.setf(c.notation, std::ios_base::floatfield);
    os.precision(c.precision);
    { progress_timer t(os); }
    EXPECT_EQ(c.precision, os.precision());
    EXPECT_EQ(c.notation, os.flags() & std::ios_base::floatfield);
    // Drops the timer's text but not the format state: 2.5 then prints with what the timer left,
    // 2.500e+00 for scientific with precision 3.
    os.str("");
    os << 2.5;
    EXPECT_EQ(c.after, os.str());
  }
}

}  // namespace
}  // namespace ORVEL
