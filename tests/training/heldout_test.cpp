// Held-out evaluation while training: it leaves the training path alone,
// its figures are those of the tagging tool and the scorer for the model
// of that iteration, --keep-best writes that model, --patience stops in
// time, and bad held-out files are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/training_corpus.h"
#include "recogniser/temp_dir.h"
#include "tagger/chunk_score.h"
#include "training/encoder.h"
#include "support/worker_team.h"
#include "training/heldout.h"

namespace ORVEL {
namespace {

using orvel_test::readFile;
using orvel_test::TempDir;
using testing::TrainingCorpus;

const std::string kBin = ORVEL_BINARY_DIR;
const char kTemplate[] =
    "U00:%x[0,0]\nU01:%x[-1,0]\nU02:%x[1,0]\nU03:%x[0,1]\nB\n";

// Sentences of words and a part-of-speech-like column, labelled with NP,
// VP and PP chunks (seven labels) that the words settle only in part, so
// that the scores keep moving over the first iterations.
std::string makeCorpus(unsigned seed, int sentences) {
  const char* const nouns[] = {"dog", "cat", "man", "car", "tree", "book"};
  const char* const verbs[] = {"saw", "ran", "took", "ate", "had"};
  const char* const others[] = {"the", "a", "big", "old"};
  unsigned state = seed;
  auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::string text;
  for (int s = 0; s < sentences; ++s) {
    const unsigned length = 2 + next(7);
    unsigned last = 3;  // kind of the word before
    for (unsigned k = 0; k < length; ++k) {
      const unsigned kind = next(3);
      std::string word, tag, label;
      if (kind == 0) {
        word = nouns[next(6)];
        tag = next(4) ? "N" : "X";
        label = last == 0 && next(3) ? "I-NP" : "B-NP";
      } else if (kind == 1) {
        word = verbs[next(5)];
        tag = next(4) ? "V" : "X";
        label = last == 1 && next(2) ? "I-VP" : "B-VP";
      } else {
        word = others[next(4)];
        tag = "D";
        const unsigned r = next(3);
        label = r == 0 ? "O" : r == 1 ? "B-PP" : "I-PP";
      }
      last = kind;
      text += word + " " + tag + " " + label + "\n";
    }
    text += "\n";
  }
  return text;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class HeldOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("templ", kTemplate);
    dir_.write("train", makeCorpus(7, 150));
    // One token carries a label the training data lacks.
    dir_.write("dev", makeCorpus(99, 60) + "dog N B-ADJP\nsaw V B-VP\n");
  }

  Outcome run(const std::string& program, const std::string& args) {
    const std::string command = "cd '" + dir_.path("") + "' && '" + kBin +
                                "/" + program + "' " + args +
                                " > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
    r.out = readFile(dir_.path("out.txt"));
    r.err = readFile(dir_.path("err.txt"));
    return r;
  }

  // The held-out lines of a learner's output, by iteration.
  static std::vector<std::string> heldOutLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream is(out);
    for (std::string line; std::getline(is, line);)
      if (line.compare(0, 14, "held-out iter=") == 0) lines.push_back(line);
    return lines;
  }

  TempDir dir_;
};

std::string f1Of(const std::string& line) {
  return line.substr(line.rfind("f1=") + 3);
}

// For each held-out line, the first iteration up to it with the highest F1
// (the fixed format orders as text).
std::vector<size_t> bestSoFar(const std::vector<std::string>& lines) {
  std::vector<size_t> tops;
  for (size_t i = 0; i < lines.size(); ++i)
    tops.push_back(i == 0 || f1Of(lines[i]) > f1Of(lines[tops.back()])
                       ? i
                       : tops.back());
  return tops;
}

std::string formatLine(size_t itr, const ChunkScore& s) {
  char line[200];
  std::snprintf(line, sizeof(line),
                "held-out iter=%zu terr=%.5f prec=%.5f rec=%.5f f1=%.5f", itr,
                1.0 - s.tokenAccuracy(), s.overall().precision(),
                s.overall().recall(), s.overall().f1());
  return line;
}

TEST_F(HeldOutTest, FiguresAreThoseOfTheTaggerAndTheScorer) {
  const Outcome r = run("orvel-learn", "-e 0.0000001 -m 6 -d dev templ train m6");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("1 tokens carry a label the "
                                          "training data lacks (first "
                                          "\"B-ADJP\" at line "))
      << r.err;
  const std::vector<std::string> lines = heldOutLines(r.out);
  ASSERT_EQ(6u, lines.size()) << r.out;
  // The model of iteration i is the one a run of i iterations writes.
  for (size_t i : {1, 3, 5}) {
    SCOPED_TRACE(i);
    const std::string model = "m" + std::to_string(i);
    ASSERT_EQ(0, run("orvel-learn", "-e 0.0000001 -m " + std::to_string(i) +
                                        " templ train " + model)
                     .status);
    const Outcome tagged = run("orvel-test", "-m " + model + " dev");
    ASSERT_EQ(0, tagged.status) << tagged.err;
    std::istringstream in(tagged.out);
    ChunkScore score;
    ChunkTypes types;
    std::string error;
    ASSERT_TRUE(scoreTaggedColumns(in, "tagged", 3, &score, &types, &error))
        << error;
    EXPECT_EQ(formatLine(i, score), lines[i]);
    EXPECT_GT(score.overall().f1(), 0.0);

    // The evaluation mode prints the same figures in the scorer's layout.
    const Outcome evaluated = run("orvel-test", "-e -m " + model + " dev");
    ASSERT_EQ(0, evaluated.status) << evaluated.err;
    std::ostringstream expected;
    printChunkScore(expected, score, types);
    EXPECT_EQ(expected.str(), evaluated.out);
  }
}

TEST_F(HeldOutTest, KeepBestWritesTheModelOfTheBestIteration) {
  const Outcome r =
      run("orvel-learn", "-e 0.0000001 -m 12 -d dev --keep-best templ train kept");
  ASSERT_EQ(0, r.status) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex("\nheld-out best: iter=(\\d+) f1=(\\d\\.\\d{5}), the model "
                 "holds its weights\n")))
      << r.out;
  const size_t best = std::stoul(m[1].str());
  const std::vector<std::string> lines = heldOutLines(r.out);
  ASSERT_EQ(12u, lines.size());
  const std::vector<size_t> tops = bestSoFar(lines);
  EXPECT_EQ(tops.back(), best);
  EXPECT_EQ(f1Of(lines[best]), m[2].str());
  ASSERT_LT(best, 11u) << "the last iteration is no test of keeping";
  ASSERT_EQ(0, run("orvel-learn", "-e 0.0000001 -m " + std::to_string(best) +
                                      " templ train direct")
                   .status);
  EXPECT_EQ(readFile(dir_.path("direct")), readFile(dir_.path("kept")));
}

TEST_F(HeldOutTest, PatienceStopsAfterThatManyIterationsWithoutGain) {
  for (int patience : {1, 3}) {
    SCOPED_TRACE(patience);
    const Outcome r =
        run("orvel-learn", "-e 0.0000001 -m 60 -d dev --patience=" +
                               std::to_string(patience) + " templ train m");
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = heldOutLines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::vector<size_t> tops = bestSoFar(lines);
    // No stop before the patience ran out, counted from the first gain
    // on the first iteration's score: the plateau before it counts for
    // nothing.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (tops[i] != 0) {
        EXPECT_LT(i - tops[i], size_t(patience)) << i;
      }
    const size_t top = tops.back();
    ASSERT_NE(0u, top);
    EXPECT_EQ(top + patience, lines.size() - 1);
    EXPECT_LT(lines.size(), 60u);
    EXPECT_NE(std::string::npos,
              r.out.find("held-out best: iter=" + std::to_string(top) +
                         " f1=" + f1Of(lines[top]) + "\n"));
  }
}

TEST_F(HeldOutTest, RefusedHeldOutFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"wide", "dog N B-NP\nsaw V X B-VP\n",
       "held-out file wide line 2: 4 columns, the training data has 3\n"},
      {"narrow", "dog N B-NP\n\nsaw B-VP\n",
       "held-out file narrow line 3: fewer columns than the training data's "
       "3\n"},
      {"blank", "\n\n", "no sentence in held-out file: blank\n"},
      {"missing", nullptr, "cannot open held-out file: missing\n"},
      {"adir", nullptr, "held-out file is a directory: adir\n"},
  };
  std::filesystem::create_directory(dir_.path("adir"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) dir_.write(c.name, c.text);
    const Outcome r =
        run("orvel-learn", std::string("-m 3 -d ") + c.name + " templ train m");
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(std::string(c.message) + "\n", r.err);
    EXPECT_EQ(std::string::npos, r.out.find("iter="));
    EXPECT_EQ("", readFile(dir_.path("m")));
  }
}

TEST_F(HeldOutTest, KeepBestAndPatienceNeedAHeldOutFile) {
  for (const char* option : {"--keep-best", "--patience=2", "-w 2", "-k"}) {
    SCOPED_TRACE(option);
    const Outcome r = run("orvel-learn", std::string(option) + " templ train m");
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("--patience and --keep-best need a held-out file (-d FILE)\n",
              r.err);
    EXPECT_EQ("", r.out);
  }
  // Counts that are no whole number, or negative, are refused, not read
  // as 0 or as a huge count.
  const struct {
    const char* options;
    const char* message;
  } refused[] = {
      {"-d dev --patience=-1", "patience must be a whole number >= 0: -1"},
      {"-d dev --patience=abc", "patience must be a whole number >= 0: abc"},
      {"-d dev --patience=2x", "patience must be a whole number >= 0: 2x"},
      {"-f -1", "freq must be a whole number >= 0: -1"},
      {"-f abc", "freq must be a whole number >= 0: abc"},
  };
  for (const auto& c : refused) {
    const Outcome r = run("orvel-learn", std::string(c.options) + " templ train m");
    EXPECT_EQ(255, r.status) << c.options;
    EXPECT_EQ(std::string(c.message) + "\n", r.err) << c.options;
    EXPECT_FALSE(std::filesystem::exists(dir_.path("m"))) << c.options;
  }
}

// The evaluation mode needs the answer after the model's columns and
// names the row without one.
TEST_F(HeldOutTest, EvaluationNeedsTheAnswerColumn) {
  ASSERT_EQ(0, run("orvel-learn", "-m 2 templ train m").status);
  dir_.write("bare", "dog N B-NP\n\nsaw V\n");
  const Outcome r = run("orvel-test", "-e -m m bare");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("bare:3: no answer column after the model's 2 columns\n", r.err);
  EXPECT_EQ("", r.out);
}

// The library-level tests, which also run under ThreadSanitizer.
class HeldOutTeamTest : public HeldOutTest {};

// The held-out tagging reads the weights and the feature cache and uses the
// workers' pools between passes; the weights after every iteration stay
// those of a run without it, bit for bit.
TEST_F(HeldOutTeamTest, WeightsDoNotChangeWithHeldOutTagging) {
  const std::string train = readFile(dir_.path("train"));
  size_t dev_tokens = 0;
  std::istringstream dev(readFile(dir_.path("dev")));
  for (std::string line; std::getline(dev, line);) dev_tokens += !line.empty();
  struct Case {
    const char* algorithm;
    unsigned short threads;
  } cases[] = {{"CRF_L2", 1}, {"CRF_L2", 2}, {"CRF_L2", 5},
               {"CRF_L1", 1}, {"CRF_L1", 3}, {"MIRA", 1}};
  std::streambuf* old = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  for (const Case& c : cases) {
    for (size_t iterations : {1, 4, 9}) {
      SCOPED_TRACE(std::string(c.algorithm) + " threads " +
                   std::to_string(c.threads) + " iterations " +
                   std::to_string(iterations));
      TrainingCorpus plain, watched;
      ASSERT_TRUE(plain.load(train, c.threads, 1, 1, kTemplate));
      ASSERT_TRUE(watched.load(train, c.threads, 1, 1, kTemplate));
      HeldOut heldout(dir_.path("dev").c_str(), 0, false);
      std::string error;
      std::ostringstream warnings;
      ASSERT_TRUE(heldout.read(&watched.index(), warnings, &error)) << error;
      const bool mira = std::string(c.algorithm) == "MIRA";
      const bool l1 = std::string(c.algorithm) == "CRF_L1";
      for (TrainingCorpus* corpus : {&plain, &watched}) {
        HeldOut* h = corpus == &watched ? &heldout : nullptr;
        const bool ok =
            mira ? trainMIRA(corpus->taggers(), &corpus->index(),
                             corpus->weights().data(), iterations, 1.0f,
                             0.0001, 20, 1, h)
                 : trainCRF(corpus->taggers(), &corpus->index(),
                            corpus->weights().data(), iterations, 1.0f,
                            0.0000001, 20, c.threads, l1, h);
        ASSERT_TRUE(ok);
      }
      EXPECT_EQ(plain.weights(), watched.weights());
      EXPECT_EQ(dev_tokens, heldout.lastFigures().tokens());
    }
  }
  std::cout.rdbuf(old);
  EXPECT_NE(std::string::npos, sink.str().find("held-out iter=8 "));
}

// However many members tag the held-out sentences, the figures are those
// of the calling thread alone.
TEST_F(HeldOutTeamTest, TeamsOfAnySizeGiveTheFiguresOfOneThread) {
  TrainingCorpus corpus;
  ASSERT_TRUE(corpus.load(readFile(dir_.path("train")), 6, 1, 1, kTemplate));
  HeldOut heldout(dir_.path("dev").c_str(), 0, false);
  std::string error;
  std::ostringstream sink;
  ASSERT_TRUE(heldout.read(&corpus.index(), sink, &error)) << error;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  trainCRF(corpus.taggers(), &corpus.index(), corpus.weights().data(), 4,
           1.0f, 0.0000001, 20, 6, false);
  std::cout.rdbuf(old);
  const std::vector<double>& w = corpus.weights();
  heldout.evaluate(0, w.data(), w.size(), nullptr, sink);
  const ChunkScore alone = heldout.lastFigures();
  ASSERT_GT(alone.overall().correct, 0u);
  for (size_t members : {1, 2, 3, 6}) {
    SCOPED_TRACE(members);
    ThreadedTeam team(members);
    for (int repeat = 0; repeat < 3; ++repeat) {
      heldout.evaluate(1, w.data(), w.size(), &team.team(), sink);
      const ChunkScore& s = heldout.lastFigures();
      EXPECT_EQ(alone.tokens(), s.tokens());
      EXPECT_EQ(alone.tokensRight(), s.tokensRight());
      EXPECT_EQ(alone.overall().gold, s.overall().gold);
      EXPECT_EQ(alone.overall().system, s.overall().system);
      EXPECT_EQ(alone.overall().correct, s.overall().correct);
    }
  }
}

}  // namespace
}  // namespace ORVEL
