// L1 training against an independent minimiser of the same objective: on
// slices of both msra corpora the trainer, stopped by its own rule, ends
// within 1 % of the optimum that accelerated proximal gradient reaches, on
// one worker and on eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/training_corpus.h"
#include "training/encoder.h"

namespace ORVEL {
namespace {

using testing::TrainingCorpus;

double l1Term(const std::vector<double>& w, double C) {
  double sum = 0.0;
  for (double v : w) sum += std::fabs(v);
  return sum / C;
}

// FISTA (Beck and Teboulle 2009): a gradient step on the loss, then the
// soft threshold that is the proximal step of the L1 term, with momentum.
// The step 1/L backtracks until the loss lies under its quadratic bound,
// and the momentum restarts whenever the objective would rise, so the
// iterates descend monotonically. Runs until a hundred iterations gain
// less than a relative 1e-6; returns the objective at the last iterate.
double proximalOptimum(TrainingCorpus& corpus, double C) {
  std::vector<double>& w = corpus.weights();
  const size_t n = w.size();
  std::vector<double> x(n, 0.0), y(n, 0.0), z(n), g, gz;
  std::copy(x.begin(), x.end(), w.begin());
  double fx = corpus.loss(&g) + l1Term(x, C);
  double t = 1.0, L = 1.0, checkpoint = fx;
  for (int k = 1; k <= 20000; ++k) {
    std::copy(y.begin(), y.end(), w.begin());
    const double fy = corpus.loss(&g);
    double fz;
    for (;;) {
      const double threshold = 1.0 / (C * L);
      double bound = fy;
      for (size_t i = 0; i < n; ++i) {
        const double v = y[i] - g[i] / L;
        z[i] = std::copysign(std::max(0.0, std::fabs(v) - threshold), v);
        const double d = z[i] - y[i];
        bound += g[i] * d + 0.5 * L * d * d;
      }
      std::copy(z.begin(), z.end(), w.begin());
      fz = corpus.loss(&gz);
      if (fz <= bound) break;
      L *= 2.0;
    }
    const double Fz = fz + l1Term(z, C);
    if (Fz > fx) {
      // Momentum overshot: start again from the last iterate.
      if (t == 1.0) break;  // even a plain step gains nothing
      t = 1.0;
      y = x;
      continue;
    }
    const double t_next = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
    for (size_t i = 0; i < n; ++i)
      y[i] = z[i] + ((t - 1.0) / t_next) * (z[i] - x[i]);
    x.swap(z);
    fx = Fz;
    t = t_next;
    L *= 0.9;  // let the step grow back where the loss is flatter
    if (k % 100 == 0) {
      if (checkpoint - fx < 1e-6 * fx) break;
      checkpoint = fx;
    }
  }
  std::copy(x.begin(), x.end(), w.begin());
  return fx;
}

struct Slice {
  const char* file;
  size_t first;
  size_t count;
};

TEST(L1OptimumTest, TrainerEndsWithinOnePercentOfTheProximalOptimum) {
  const double C = 1.0;
  const Slice slices[] = {{"msra/train.bio", 0, 20},
                          {"msra/train-full.bio", 30000, 20}};
  for (const Slice& slice : slices) {
    SCOPED_TRACE(slice.file);
    const std::string text =
        testing::corpusSlice(slice.file, slice.first, slice.count);
    if (text.empty()) GTEST_SKIP() << "no corpus file " << slice.file;
    TrainingCorpus reference;
    ASSERT_TRUE(reference.load(text)) << reference.error();
    const double optimum = proximalOptimum(reference, C);

    for (unsigned short threads : {1, 8}) {
      SCOPED_TRACE(threads);
      TrainingCorpus corpus;
      ASSERT_TRUE(corpus.load(text, threads)) << corpus.error();
      std::ostringstream progress;
      std::streambuf* old = std::cout.rdbuf(progress.rdbuf());
      const bool trained =
          trainCRF(corpus.taggers(), &corpus.index(), corpus.weights().data(),
                   10000, static_cast<float>(C), 0.0001, 20, threads, true);
      std::cout.rdbuf(old);
      ASSERT_TRUE(trained);
      std::vector<double> g;
      const double reached = corpus.loss(&g) + l1Term(corpus.weights(), C);
      std::cout << slice.file << " " << threads << " threads: trainer "
                << reached << ", proximal optimum " << optimum << "\n";
      EXPECT_LE(reached, 1.01 * optimum);
      // The reference is a true optimum only if the trainer cannot beat it.
      EXPECT_LE(optimum, reached * (1.0 + 1e-6));
    }
  }
}

}  // namespace
}  // namespace ORVEL
