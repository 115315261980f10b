/*
 * Checks when scoped_ptr and scoped_array destroy what they own, by counting live Counted objects:
 * the constructor raises a static count, the destructor lowers it, and the tests compare it after
 * a reset or the end of a scope. The fixture zeroes the count before a test and expects zero after
 * it, so a leak fails even where the body does not look.
 */
#include "support/scoped_ptr.h"

#include <gtest/gtest.h>

namespace ORVEL {
namespace {

struct Counted {
  static int alive;
  int value = 7;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

class ScopedTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::alive = 0; }
  void TearDown() override { EXPECT_EQ(0, Counted::alive); }
};

TEST_F(ScopedTest, PtrReleasesOnDestruction) {
  {
    scoped_ptr<Counted> p(new Counted);
    EXPECT_EQ(1, Counted::alive);
    EXPECT_EQ(7, (*p).value);
    EXPECT_EQ(7, p->value);
    EXPECT_NE(nullptr, p.get());
  }
  EXPECT_EQ(0, Counted::alive);
}

TEST_F(ScopedTest, PtrResetReleasesTheOldObjectFirst) {
  scoped_ptr<Counted> p(new Counted);
  Counted* second = new Counted;
  EXPECT_EQ(2, Counted::alive);
  p.reset(second);
  EXPECT_EQ(1, Counted::alive);
  EXPECT_EQ(second, p.get());
  p.reset(second);  // same object: kept, not released
  EXPECT_EQ(1, Counted::alive);
  p.reset();
  EXPECT_EQ(0, Counted::alive);
  EXPECT_EQ(nullptr, p.get());
}

TEST_F(ScopedTest, EmptyHoldersAreHarmless) {
  scoped_ptr<Counted> p;
  scoped_array<Counted> a;
  EXPECT_EQ(nullptr, p.get());
  EXPECT_EQ(nullptr, a.get());
}

TEST_F(ScopedTest, ArrayReleasesEveryElement) {
  {
    scoped_array<Counted> a(new Counted[3]);
    EXPECT_EQ(3, Counted::alive);
    a[1].value = 9;
    EXPECT_EQ(9, a.get()[1].value);
    // The three old elements go and the two new ones stay: 3 + 2 - 3 = 2.
    a.reset(new Counted[2]);
    EXPECT_EQ(2, Counted::alive);
  }
  EXPECT_EQ(0, Counted::alive);
}

}  // namespace
}  // namespace ORVEL
