// A training run spread over processes, with the processes played by
// threads of this test exchanging through memory: every share of the
// sentences and every process count gives the one-process model. (The
// MPI program's own tests run it under mpirun; these reach the
// trainer's side of the exchanges in the sanitizer builds as well.)
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/progress_lines.h"
#include "helpers/training_corpus.h"
#include "recogniser/temp_dir.h"
#include "training/encoder.h"
#include "training/peer_run.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;
using testing::progressLines;

const std::string kTemplate =
    std::string(ORVEL_SOURCE_DIR) + "/tools/templates/msra.template";

// The processes of a run, as threads: each exchange is a round in which
// every member leaves its part and, once all have, takes the result.
class Exchange {
 public:
  explicit Exchange(size_t members) : parts_(members) {}

  std::vector<std::string> round(size_t member, const std::string& mine) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A round begins once the last one's results are all taken.
    wait_.wait(lock, [&] { return taking_ == 0; });
    parts_[member] = mine;
    const uint64_t generation = generation_;
    if (++arrived_ == parts_.size()) {
      arrived_ = 0;
      taking_ = parts_.size();
      ++generation_;
      wait_.notify_all();
    } else {
      wait_.wait(lock, [&] { return generation_ != generation; });
    }
    std::vector<std::string> all = parts_;
    if (--taking_ == 0) wait_.notify_all();
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wait_;
  std::vector<std::string> parts_;
  size_t arrived_ = 0;
  size_t taking_ = 0;
  uint64_t generation_ = 0;
};

class ThreadPeers : public TrainingPeers {
 public:
  ThreadPeers(Exchange* exchange, size_t rank, size_t size)
      : exchange_(exchange), rank_(rank), size_(size) {}
  size_t rank() const override { return rank_; }
  size_t size() const override { return size_; }
  void sum(int64_t* values, size_t count) override {
    const std::vector<std::string> all =
        exchange_->round(rank_, toBytes(values, count));
    for (size_t k = 0; k < count; ++k) values[k] = 0;
    // From the last rank down: the order must not matter.
    for (size_t r = size_; r-- > 0;) {
      const std::vector<int64_t> theirs = fromBytes<int64_t>(all[r]);
      for (size_t k = 0; k < count; ++k) values[k] += theirs[k];
    }
  }
  std::vector<std::string> gather(const std::string& mine) override {
    return exchange_->round(rank_, mine);
  }

 private:
  Exchange* exchange_;
  size_t rank_;
  size_t size_;
};

struct Options {
  size_t freq = 1;
  int algorithm = Encoder::CRF_L2;
  unsigned short threads = 1;
  size_t maxitr = 20;
  const char* devel = nullptr;
};

class PeerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    train_ = testing::corpusSlice("msra/train.bio", 0, 120);
    const std::string dev = testing::corpusSlice("msra/dev.bio", 0, 30);
    if (train_.empty() || dev.empty()) GTEST_SKIP() << "no msra corpus";
    dir_.write("train", train_);
    dir_.write("dev", dev);
  }

  // Trains on `ranks` members (0: one process, without peers); the
  // model's bytes, rank 0's output in *log.
  std::string train(size_t ranks, DataShare share, const std::string& file,
                    const Options& o, std::string* log) {
    const std::string model = dir_.path("model" + std::to_string(ranks));
    Exchange exchange(ranks == 0 ? 1 : ranks);
    std::vector<std::ostringstream> outs(ranks == 0 ? 1 : ranks);
    std::vector<int> ok(outs.size(), 0);
    auto member = [&](size_t r) {
      ThreadPeers peers(&exchange, r, ranks);
      TrainingRun run;
      run.peers = ranks == 0 ? nullptr : &peers;
      run.share = share;
      TrainingMonitor monitor;
      monitor.out = &outs[r];
      monitor.err = &outs[r];
      HeldOutOptions heldout;
      const std::string devel = o.devel ? dir_.path(o.devel) : "";
      if (o.devel) heldout.file = devel.c_str();
      heldout.keep_best = o.devel != nullptr;
      Encoder encoder;
      const std::string train = dir_.path(file);
      LearnOptions options;
      options.templ = kTemplate.c_str();
      options.train = train.c_str();
      options.model = model.c_str();
      options.max_iterations = o.maxitr;
      options.freq = o.freq;
      options.threads = o.threads;
      options.algorithm = o.algorithm;
      options.heldout = heldout;
      options.run = run;
      ok[r] = encoder.learn(options, &monitor);
      if (!ok[r]) outs[r] << encoder.what() << "\n";
    };
    std::vector<std::thread> threads;
    for (size_t r = 1; r < outs.size(); ++r) threads.emplace_back(member, r);
    member(0);
    for (std::thread& t : threads) t.join();
    for (size_t r = 0; r < outs.size(); ++r)
      EXPECT_TRUE(ok[r]) << "rank " << r << ": " << outs[r].str();
    *log = outs[0].str();
    return readFile(model);
  }

  std::string train_;
  TempDir dir_;
};

struct ShareCase {
  const char* name;
  size_t ranks;
  Options options;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class InterleavedTest : public PeerRunTest,
                        public ::testing::WithParamInterface<ShareCase> {};

TEST_P(InterleavedTest, EveryShareGivesTheOneProcessModel) {
  const ShareCase& c = GetParam();
  std::string alone_log, log;
  const std::string alone =
      train(0, DataShare::kInterleaved, "train", c.options, &alone_log);
  ASSERT_FALSE(alone.empty());
  EXPECT_TRUE(train(c.ranks, DataShare::kInterleaved, "train", c.options,
                    &log) == alone);
  EXPECT_EQ(progressLines(log), progressLines(alone_log));
}

Options with(size_t freq, int algorithm, unsigned short threads,
             const char* devel = nullptr) {
  Options o;
  o.freq = freq;
  o.algorithm = algorithm;
  o.threads = threads;
  o.devel = devel;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Shares, InterleavedTest,
    ::testing::Values(
        ShareCase{"OneRank", 1, with(1, Encoder::CRF_L2, 1)},
        ShareCase{"TwoRanks", 2, with(1, Encoder::CRF_L2, 2)},
        ShareCase{"ThreeRanksCutOff", 3, with(2, Encoder::CRF_L2, 1)},
        ShareCase{"FourRanksL1", 4, with(1, Encoder::CRF_L1, 3)},
        ShareCase{"FiveRanksHeldOut", 5, with(3, Encoder::CRF_L2, 1, "dev")},
        // More ranks than sentences of some kinds: ranks with few.
        ShareCase{"SeventeenRanks", 17, with(2, Encoder::CRF_L2, 1)}),
    [](const ::testing::TestParamInfo<ShareCase>& info) {
      return std::string(info.param.name);
    });

// Files per rank of unequal sizes, one of them without a sentence: the
// model of their concatenation.
TEST_F(PeerRunTest, AFilePerRankTrainsOnTheirConcatenation) {
  std::string parts[4];
  std::istringstream is(train_);
  size_t sentence = 0;
  for (std::string line; std::getline(is, line);) {
    parts[sentence < 10 ? 0 : sentence < 90 ? 2 : 3] += line + "\n";
    if (line.empty()) ++sentence;
  }
  std::string joined;
  for (int r = 0; r < 4; ++r) {
    dir_.write("part" + std::to_string(r), parts[r]);
    joined += parts[r];
  }
  dir_.write("joined", joined);
  for (size_t freq : {size_t(1), size_t(2)}) {
    SCOPED_TRACE(freq);
    std::string alone_log, log;
    const Options o = with(freq, Encoder::CRF_L2, 2);
    const std::string alone =
        train(0, DataShare::kInterleaved, "joined", o, &alone_log);
    EXPECT_TRUE(train(4, DataShare::kOwnFile, "part%r", o, &log) == alone);
    EXPECT_EQ(progressLines(log), progressLines(alone_log));
  }
}

TEST(ShareFileName, ReplacesEveryRankMark) {
  EXPECT_EQ(shareFileName("d/p%r.bio", DataShare::kOwnFile, 12), "d/p12.bio");
  EXPECT_EQ(shareFileName("%r/%r", DataShare::kOwnFile, 3), "3/3");
  EXPECT_EQ(shareFileName("a%%rb", DataShare::kOwnFile, 0), "a%0b");
  EXPECT_EQ(shareFileName("p%r", DataShare::kInterleaved, 5), "p%r");
}

}  // namespace
}  // namespace ORVEL
