// The held-out evaluation's share of a training iteration (orvel-learn -d):
// the msra training file with its dev file, CRF-L2 with the msra feature
// set. Each round times `iterations` training iterations (trainCRF) and
// then as many held-out evaluations with the weights they reached, on a
// team of the same size; the fastest round of each counts, which keeps the
// figure steady on a loaded machine.
//
//   build/bench/heldout_bench [THREADS [ITERATIONS [ROUNDS [TRAIN DEV]]]]
//
// Defaults: 6 threads, 10 iterations, 5 rounds, the corpus's
// msra/train.bio and msra/dev.bio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "features/encoder_feature_index.h"
#include "support/worker_team.h"
#include "tagger/tagger_impl.h"
#include "training/encoder.h"
#include "training/heldout.h"

namespace {

double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ORVEL;
  const unsigned short threads =
      static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 6);
  const size_t iterations = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string corpus = std::string(ORVEL_SOURCE_DIR) + "/../shared/corpus/msra/";
  const std::string train = argc > 5 ? argv[4] : corpus + "train.bio";
  const std::string dev = argc > 5 ? argv[5] : corpus + "dev.bio";
  const std::string templ = "/tmp/orvel-heldout-bench.templ";
  std::ofstream(templ) << "U\n";

  EncoderFeatureIndex index;
  index.thread_num_ = threads;
  index.createPools();
  if (!index.open(templ.c_str(), train.c_str())) {
    std::cerr << index.what() << std::endl;
    return 1;
  }
  index.setStandard(1);
  std::vector<std::unique_ptr<TaggerImpl> > owned;
  std::vector<TaggerImpl*> taggers;
  std::ifstream is(train);
  while (!is.fail()) {
    std::unique_ptr<TaggerImpl> t(new TaggerImpl);
    t->openForTraining(&index);
    if (!t->readSentence(is) || !t->compact()) {
      std::cerr << t->what() << std::endl;
      return 1;
    }
    if (t->empty()) continue;
    taggers.push_back(t.get());
    owned.push_back(std::move(t));
  }
  std::vector<double> weights(index.size(), 0.0);
  index.weights_ = weights.data();
  HeldOut heldout(dev.c_str(), 0, false);
  std::string error;
  if (!heldout.read(&index, std::cerr, &error)) {
    std::cerr << error << std::endl;
    return 1;
  }
  std::cout << "$ build/bench/heldout_bench " << threads << " " << iterations
            << " " << rounds << (argc > 5 ? " " + train + " " + dev : "")
            << "\n"
            << taggers.size() << " training sentences, " << heldout.sentences()
            << " held-out sentences, " << index.size() << " weights\n";

  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  double best_train = 1e30, best_heldout = 1e30;
  std::vector<double> round_train, round_heldout;
  for (int r = 0; r < rounds; ++r) {
    // Each round continues from zero weights, so all rounds do the same
    // work.
    std::fill(weights.begin(), weights.end(), 0.0);
    const double t0 = seconds();
    trainCRF(taggers, &index, weights.data(), iterations, 4.0f, 1e-9, 20,
             threads, false);
    const double t1 = seconds();
    ThreadedTeam team(threads);
    const double t2 = seconds();
    for (size_t k = 0; k < iterations; ++k)
      heldout.evaluate(k, weights.data(), weights.size(), &team.team(), sink);
    const double t3 = seconds();
    round_train.push_back((t1 - t0) / iterations);
    round_heldout.push_back((t3 - t2) / iterations);
    best_train = std::min(best_train, round_train.back());
    best_heldout = std::min(best_heldout, round_heldout.back());
  }
  std::cout.rdbuf(out);
  for (int r = 0; r < rounds; ++r)
    std::printf("round %d: iteration %.4f s, held-out %.4f s\n", r + 1,
                round_train[r], round_heldout[r]);
  std::printf("fastest: iteration %.4f s, held-out %.4f s: +%.1f %% per "
              "iteration (held-out F1 after %zu iterations %.4f)\n",
              best_train, best_heldout, 100.0 * best_heldout / best_train,
              iterations, heldout.lastFigures().overall().f1());
  return 0;
}
