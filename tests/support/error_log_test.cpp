/*
 * Drives the failure-check macro through a small class, then reads the text it left in the log.
 * Each failed check appends source(line) [condition] message and makes the enclosing method return
 * the value passed as the third argument; a passing check leaves the log as it was. The last test
 * writes to a log directly, without the macro. Entries carry no separator, so the expected strings
 * depend on the order of calls.
 */
#include "support/error_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>


namespace ORVEL {
namespace {

// A small owner in the shape of the library's objects: operations check
// against the owner's log and return their failure value.
class Owner {
 public:
  bool checkEta(double eta) {
    CHECK_OR_RETURN(log_, eta > 0.0, false, "encoder", 253,
                    "eta must be > 0.0");
    // Reached when the check passes; the test reads this counter to prove that a failed check left
    // the method.
    ++passed_;
    return true;
  }

  const char* lookup(int id) {
    // The parts after the line number are joined as given, with no blanks added: id 12 gives "bad
    // id 12 of 2.5 (max 9)".
    CHECK_OR_RETURN(log_, id >= 0 && id < 10, nullptr, "feature_index", 42,
                    "bad id ", id, " of ", 2.5, ' ', std::string("(max 9)"));
    return "found";
  }

  int counted(bool ok, int* built) {
    // build runs as a message argument, so its counter tells whether the macro evaluates its
    // arguments on a passing check.
    CHECK_OR_RETURN(log_, ok, 0, "tagger", 7, build(built));
    return 1;
  }

  // The holder must release its object on the early return as well.
  bool withLocal(bool ok, int* released) {
    struct Marker {
      int* released;
      ~Marker() { ++*released; }
    };
    std::unique_ptr<Marker> local(new Marker{released});
    CHECK_OR_RETURN(log_, ok, false, "mmap", 99, "cannot open: ", "x.bin");
    return true;
  }

  const char* what() const { return log_.what(); }
  int passed() const { return passed_; }

 private:
  static std::string build(int* built) {
    ++*built;
    return "message";
  }

  ErrorLog log_;
  int passed_ = 0;
};

TEST(ErrorLogTest, EmptyWhenNothingFailed) {
  Owner owner;
  EXPECT_STREQ("", owner.what());
  EXPECT_TRUE(owner.checkEta(0.5));
  EXPECT_STREQ("", owner.what());
}

TEST(ErrorLogTest, FailedCheckWritesSourceLineConditionAndMessage) {
  Owner owner;
  EXPECT_FALSE(owner.checkEta(0.0));
  EXPECT_STREQ("encoder(253) [eta > 0.0] eta must be > 0.0", owner.what());
  EXPECT_EQ(0, owner.passed()) << "statements after a failed check ran";
}

TEST(ErrorLogTest, MessagePartsMixTextAndNumbers) {
  Owner owner;
  EXPECT_EQ(nullptr, owner.lookup(12));
  EXPECT_STREQ(
      "feature_index(42) [id >= 0 && id < 10] bad id 12 of 2.5 (max 9)",
      owner.what());
}

TEST(ErrorLogTest, TwoFailuresStayBackToBack) {
  Owner owner;
  EXPECT_FALSE(owner.checkEta(-1.0));
  EXPECT_EQ(nullptr, owner.lookup(-3));
  EXPECT_STREQ(
      "encoder(253) [eta > 0.0] eta must be > 0.0"
      "feature_index(42) [id >= 0 && id < 10] bad id -3 of 2.5 (max 9)",
      owner.what());
}

TEST(ErrorLogTest, MessageBuiltOnlyOnFailure) {
  Owner owner;
  int built = 0;
  EXPECT_EQ(1, owner.counted(true, &built));
  EXPECT_EQ(0, built);
  EXPECT_EQ(0, owner.counted(false, &built));
  EXPECT_EQ(1, built);
  EXPECT_STREQ("tagger(7) [ok] message", owner.what());
}

TEST(ErrorLogTest, EarlyReturnReleasesLocals) {
  Owner owner;
  int released = 0;
  EXPECT_FALSE(owner.withLocal(false, &released));
  // One Marker was destroyed by the failed call; the passing call below brings the count to 2.
  EXPECT_EQ(1, released);
  EXPECT_STREQ("mmap(99) [ok] cannot open: x.bin", owner.what());
  EXPECT_TRUE(owner.withLocal(true, &released));
  EXPECT_EQ(2, released);
}

TEST(ErrorLogTest, AppendAddsRawTextWithoutSeparator) {
  ErrorLog log;
  log.fail("feature", 3, "a", "b");
  log.append("tail");
  EXPECT_EQ("feature(3) [a] btail", log.str());
}

}  // namespace
}  // namespace ORVEL
