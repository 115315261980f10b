// The learner's monitor: where its text goes, the figures of each
// iteration, and a stop that leaves no model behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recogniser/temp_dir.h"
#include "training/encoder.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;

// What one learn() run leaves for a test to check: the result, the text of both streams, a copy of
// each iteration's figures and the monitor itself.
struct Outcome {
  bool ok = false;
  std::string what;
  std::string out;
  std::string err;
  std::vector<IterationFigures> figures;
  TrainingMonitor monitor;
};

class TrainingMonitorTest : public ::testing::Test {
 protected:
  // Three short sentences, each closed by an empty line, are the corpus that the tests share.
  void SetUp() override {
    dir_.write("templ", "U00:%x[0,0]\nU01:%x[-1,0]\nB\n");
    dir_.write("train",
               "Li B-PER\nang I-PER\nsaw O\nBei B-LOC\n\n"
               "to O\nShang B-LOC\nhai I-LOC\n\nWang B-PER\nwent O\n\n");
  }

  // Trains with a monitor whose callback stops after `stopAfter`
  // iterations (0: never).
  Outcome learn(int algorithm, size_t stopAfter, const std::string& train = "train",
            const std::string& model = "model") {
    Outcome r;
    std::ostringstream out;
    std::ostringstream err;
    r.monitor.out = &out;
    r.monitor.err = &err;
    // The figures are stored before the limit is tested, so the stopping iteration counts too:
    // with stopAfter 2 the first call sees size 1 and returns true, the second sees 2 and returns
    // false, leaving two entries.
    r.monitor.iteration = [&](const IterationFigures& f) {
      r.figures.push_back(f);
      return stopAfter == 0 || r.figures.size() < stopAfter;
    };
    Encoder encoder;
    // The options take bare char pointers, so these strings are named locals that outlive the
    // learn() call; a temporary's c_str() would dangle.
    const std::string templ = dir_.path("templ");
    const std::string rows = dir_.path(train);
    const std::string written = dir_.path(model);
    LearnOptions options;
    options.templ = templ.c_str();
    options.train = rows.c_str();
    options.model = written.c_str();
    options.max_iterations = 100;
    options.algorithm = algorithm;
    r.ok = encoder.learn(options, &r.monitor);
    r.what = encoder.what();
    // Both streams are local to this function, so their text is copied out before it returns.
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  TempDir dir_;
};

// Picks the per-iteration lines out of the other training output; rfind with position 0 matches
// only at the start of a line.
std::vector<std::string> iterationLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  for (std::string line; std::getline(is, line);)
    if (line.rfind("iter=", 0) == 0) out.push_back(line);
  return out;
}

TEST_F(TrainingMonitorTest, FiguresAreThoseOfThePrintedLines) {
  for (int algorithm : {Encoder::CRF_L2, Encoder::CRF_L1, Encoder::MIRA}) {
    const Outcome r = learn(algorithm, 0);
    ASSERT_TRUE(r.ok) << r.what << r.err;
    const std::vector<std::string> printed = iterationLines(r.out);
    // The loop below indexes both lists with one k, so a difference in length has to end the test
    // here.
    ASSERT_EQ(printed.size(), r.figures.size());
    // Without this an empty run would skip every comparison and then call back() on an empty
    // vector.
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(r.monitor.iterations, r.figures.size());
    EXPECT_GT(r.monitor.features, 0u);
    for (size_t k = 0; k < printed.size(); ++k) {
      const IterationFigures& f = r.figures[k];
      EXPECT_EQ(k, f.iteration);
      std::ostringstream expected;
      // The comparison is of text, so the format must match the trainer's: fixed with five
      // decimals, 0.5 giving 0.50000.
      expected.setf(std::ios::fixed, std::ios::floatfield);
      expected.precision(5);
      expected << "iter=" << f.iteration << " terr=" << f.tokenErrorRate
               << " serr=" << f.sentenceErrorRate << " act=" << f.active;
      // MIRA lines carry uact and kkt, and have no diff.
      if (algorithm == Encoder::MIRA)
        expected << " uact=" << f.upperActive << " obj=" << f.objective
                 << " kkt=" << f.kkt;
      else
        expected << " obj=" << f.objective << " diff=" << f.diff;
      EXPECT_EQ(expected.str(), printed[k]) << "algorithm " << algorithm;
    }
    EXPECT_EQ(r.monitor.last.objective, r.figures.back().objective);
    EXPECT_EQ("", r.err);
  }
}

TEST_F(TrainingMonitorTest, AStopWritesNoModel) {
  for (int algorithm : {Encoder::CRF_L2, Encoder::MIRA}) {
    const Outcome r = learn(algorithm, 2);
    EXPECT_FALSE(r.ok);
    // Exactly two entries also shows that the callback is not called again once it has returned
    // false.
    EXPECT_EQ(2u, r.figures.size());
    EXPECT_TRUE(r.monitor.stopped);
    EXPECT_NE(std::string::npos,
              r.what.find("training stopped by its progress callback"))
        << r.what;
    EXPECT_EQ("", readFile(dir_.path("model")));
  }
}

TEST_F(TrainingMonitorTest, TheSameModelAsWithoutAMonitor) {
  ASSERT_TRUE(learn(Encoder::CRF_L2, 0, "train", "watched").ok);
  Encoder encoder;
  // With no monitor the iteration lines go to standard output, so the capture has to begin before
  // learn().
  testing::internal::CaptureStdout();
  const std::string templ = dir_.path("templ");
  const std::string rows = dir_.path("train");
  const std::string plain = dir_.path("plain");
  LearnOptions options;
  options.templ = templ.c_str();
  options.train = rows.c_str();
  options.model = plain.c_str();
  options.max_iterations = 100;
  // The result is kept and checked only after the capture ends, because a failing ASSERT_TRUE
  // returns from the test at once.
  const bool ok = encoder.learn(options);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << encoder.what();
  EXPECT_EQ(readFile(dir_.path("plain")), readFile(dir_.path("watched")));
  EXPECT_FALSE(iterationLines(printed).empty());
}

TEST_F(TrainingMonitorTest, ErrorLinesGoToItsErrorStream) {
  // A model that cannot be written is reported on the error stream, not
  // in what().
  const Outcome r = learn(Encoder::CRF_L2, 0, "train", "no/such/dir/model");
  EXPECT_FALSE(r.ok);
  // Figures were recorded, so training itself ran and the failure came from writing the model.
  EXPECT_FALSE(r.figures.empty());
  EXPECT_EQ("", r.what);
  EXPECT_NE(std::string::npos, r.err.find("no/such/dir/model")) << r.err;
}

}  // namespace
}  // namespace ORVEL
