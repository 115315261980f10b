// Models written with --prune: smaller, and tagging exactly as the full
// model through every way a model is loaded (orvel-test, Tagger, the C
// interface); every model written without the option stays byte for byte
// what the learner wrote before the option existed.
#include "ner_pack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvel/tagger.h"
#include "recogniser/temp_dir.h"

// The C interface declares a function orvel_test, the name of the test
// helpers' namespace: its declarations are kept in a namespace of their
// own (they keep their C linkage there).
#include <stddef.h>
namespace c_api {
#include "orvel/orvel.h"
}  // namespace c_api

namespace ORVEL {
namespace {

using namespace c_api;
using orvel_test::readFile;
using orvel_test::TempDir;

const std::string kBinaryDir = ORVEL_BINARY_DIR;
const char kTemplate[] =
    "U00:%x[-1,0]\nU01:%x[0,0]\nU02:%x[1,0]\nU03:%x[0,1]\n"
    "U04:%x[-1,1]/%x[0,1]\nU05:%x[0,0]/%x[1,1]\n\nB\n";

// Word, part of speech and chunk of a small grammar of noun, verb and
// prepositional phrases, drawn by a fixed generator: enough features
// that L1 zeroes many of them, enough ambiguity for n-best lists.
std::string corpus(unsigned seed, int sentences, bool unseen_words) {
  static const char* const kNouns[] = {"deficit", "gain", "firm", "price",
                                       "loss", "market", "bank", "rate"};
  static const char* const kVerbs[] = {"rose", "fell", "said", "grew",
                                       "sees", "narrows"};
  static const char* const kAdjectives[] = {"big", "small", "new", "old"};
  static const char* const kPrepositions[] = {"in", "of", "at"};
  uint32_t state = seed;
  const auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::ostringstream out;
  for (int s = 0; s < sentences; ++s) {
    const auto nounPhrase = [&]() {
      out << (next(2) ? "the" : "a") << " DT B-NP\n";
      if (next(3) == 0) out << kAdjectives[next(4)] << " JJ I-NP\n";
      if (unseen_words && next(4) == 0)
        out << "zorp" << next(5) << " NN I-NP\n";
      else
        out << kNouns[next(8)] << " NN I-NP\n";
    };
    nounPhrase();
    out << kVerbs[next(6)] << " VBD B-VP\n";
    if (next(2)) nounPhrase();
    if (next(3) == 0) {
      out << kPrepositions[next(3)] << " IN B-PP\n";
      nounPhrase();
    }
    if (next(4) == 0) out << ". . O\n";
    out << "\n";
  }
  return out.str();
}

// FNV-1a of a file's bytes.
uint64_t checksum(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

class PrunedModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("templ", kTemplate);
    dir_.write("train", corpus(7, 60, false));
    test_data_ = corpus(11, 25, true);
    dir_.write("test", test_data_);
  }

  // Runs a program of the build in the test's directory; its exit status,
  // standard output in `out` and standard error in `err`.
  int run(const std::string& program, const std::string& args,
          std::string* out = nullptr, std::string* err = nullptr) {
    const std::string command = "cd '" + dir_.path("") + "' && '" +
                                kBinaryDir + "/" + program + "' " + args +
                                " > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    if (out) *out = readFile(dir_.path("stdout.txt"));
    if (err) *err = readFile(dir_.path("stderr.txt"));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  }

  void train(const std::string& options, const std::string& model) {
    std::string err;
    ASSERT_EQ(0, run("orvel-learn", options + " templ train " + model,
                     nullptr, &err))
        << err;
  }

  // What orvel-test writes for the test data with labels, marginals and
  // five best sequences.
  std::string tagged(const std::string& model) {
    std::string out, err;
    EXPECT_EQ(0, run("orvel-test", "-v 2 -n 5 -m " + model + " test", &out,
                     &err))
        << err;
    return out;
  }

  // The same through a Tagger, sentence by sentence: the result text
  // and every marginal and sequence probability.
  std::string taggedByTagger(const std::string& model) {
    std::unique_ptr<Tagger> tagger(
        createTagger(("-v 2 -n 5 -m " + dir_.path(model)).c_str()));
    EXPECT_NE(nullptr, tagger) << getTaggerError();
    if (!tagger) return "";
    std::ostringstream out;
    std::istringstream in(test_data_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) {
        EXPECT_TRUE(tagger->add(line.c_str())) << tagger->what();
        continue;
      }
      EXPECT_TRUE(tagger->parse()) << tagger->what();
      out << tagger->toString() << tagger->prob() << " " << tagger->Z()
          << "\n";
      for (size_t i = 0; i < tagger->size(); ++i)
        for (size_t j = 0; j < tagger->ysize(); ++j)
          out << tagger->prob(i, j) << " ";
      out << "\n";
      tagger->clear();
    }
    return out.str();
  }

  // The same through the C interface.
  std::string taggedByHandle(const std::string& model) {
    const std::string path = dir_.path(model);
    const char* args[] = {"orvel", "-v", "2", "-n", "5", "-m", path.c_str()};
    orvel_t* handle = orvel_new(7, const_cast<char**>(args));
    EXPECT_NE(nullptr, handle) << orvel_strerror(nullptr);
    if (!handle) return "";
    std::ostringstream out;
    std::istringstream in(test_data_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) {
        EXPECT_EQ(1, orvel_add(handle, line.c_str()));
        continue;
      }
      EXPECT_EQ(1, orvel_parse(handle));
      out << orvel_tostr(handle);
      for (size_t i = 0; i < orvel_size(handle); ++i)
        for (size_t j = 0; j < orvel_ysize(handle); ++j)
          out << orvel_prob(handle, i, j) << " " << orvel_alpha(handle, i, j)
              << " " << orvel_best_cost(handle, i, j) << " ";
      out << "\n";
      orvel_clear(handle);
    }
    orvel_destroy(handle);
    return out.str();
  }

  // Features listed in a text model.
  size_t features(const std::string& textmodel) {
    std::istringstream in(readFile(dir_.path(textmodel)));
    size_t blanks = 0, count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) {
        ++blanks;
        continue;
      }
      if (blanks == 3) ++count;
    }
    return count;
  }

  TempDir dir_;
  std::string test_data_;
};

// Each algorithm's model, full and pruned, tags the same through every
// loader; pruned, it is smaller wherever training left a feature without
// weight.
TEST_F(PrunedModelTest, PrunedTagsExactlyAsFull) {
  struct Case {
    const char* options;
    bool smaller;
  } cases[] = {
      {"-a CRF-L1 -c 1", true},
      {"-a CRF-L1 -c 0.2", true},
      {"-a CRF-L2 -c 1", false},
      {"-a MIRA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    train(std::string(c.options) + " -t", "full");
    train(std::string(c.options) + " -t --prune", "pruned");
    const std::string full = readFile(dir_.path("full"));
    const std::string pruned = readFile(dir_.path("pruned"));
    EXPECT_LE(pruned.size(), full.size());
    EXPECT_LE(features("pruned.txt"), features("full.txt"));
    if (c.smaller) {
      EXPECT_LT(pruned.size(), full.size());
      EXPECT_LT(features("pruned.txt"), features("full.txt"));
    }
    const std::string expected = tagged("full");
    EXPECT_NE("", expected);
    EXPECT_EQ(expected, tagged("pruned"));
    EXPECT_EQ(taggedByTagger("full"), taggedByTagger("pruned"));
    EXPECT_EQ(taggedByHandle("full"), taggedByHandle("pruned"));
  }
}

// The text model of a pruned model converts back into the same bytes,
// and pruning while converting the full text model gives them too.
TEST_F(PrunedModelTest, TextModelsConvertToThePrunedModel) {
  train("-a CRF-L1 -c 1 -t --prune", "pruned");
  train("-a CRF-L1 -c 1 -t", "full");
  ASSERT_EQ(0, run("orvel-learn", "-C pruned.txt back"));
  EXPECT_EQ(readFile(dir_.path("pruned")), readFile(dir_.path("back")));
  std::string out, err;
  ASSERT_EQ(0, run("orvel-learn", "-C --prune full.txt converted", &out, &err))
      << err;
  EXPECT_EQ("", out);
  EXPECT_EQ("", err);
  EXPECT_EQ(readFile(dir_.path("pruned")), readFile(dir_.path("converted")));
}

// A model whose weights are all zero keeps one feature: it still loads
// everywhere, the recogniser's packer included, and tags as the full one.
TEST_F(PrunedModelTest, ModelWithoutWeightsKeepsOneFeature) {
  train("-a CRF-L1 -c 0.0001 -t", "full");
  train("-a CRF-L1 -c 0.0001 -t --prune", "pruned");
  EXPECT_EQ(1u, features("pruned.txt"));
  EXPECT_EQ(tagged("full"), tagged("pruned"));
  EXPECT_EQ(taggedByHandle("full"), taggedByHandle("pruned"));
  const std::string bytes = readFile(dir_.path("pruned"));
  TrainedModel parsed;
  std::string error;
  EXPECT_TRUE(parseTrainedModel(bytes.data(), bytes.size(), &parsed, &error))
      << error;
  ASSERT_EQ(0, run("orvel-learn", "-C pruned.txt back"));
  EXPECT_EQ(bytes, readFile(dir_.path("back")));
}

// The learner's summary says what was kept, only when asked to prune.
TEST_F(PrunedModelTest, SummaryLineOnlyWithTheOption) {
  std::string out;
  ASSERT_EQ(0, run("orvel-learn", "-a CRF-L1 templ train full", &out));
  EXPECT_EQ(std::string::npos, out.find("Pruned:"));
  ASSERT_EQ(0, run("orvel-learn", "-a CRF-L1 --prune templ train pruned",
                   &out));
  EXPECT_NE(std::string::npos, out.find("\nPruned:              "));
  EXPECT_NE(std::string::npos, out.find(" features kept, "));
}

// Checksums of the models of a fixed training run as the learner wrote
// them before --prune existed: without the option nothing changes. (Made
// on x86-64; the weights are the same at every thread count.)
TEST_F(PrunedModelTest, ModelsWithoutTheOptionKeepTheirBytes) {
  struct Case {
    const char* options;
    uint64_t model;
    uint64_t text;
  } cases[] = {
      {"-a CRF-L2 -c 1 -p 2", 15672818666728876476ull, 17087863166985110764ull},
      {"-a CRF-L1 -c 1 -p 2", 15287877339362432432ull, 8324548726630624202ull},
      {"-a MIRA", 7703994816348597773ull, 17757203775198837441ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    train(std::string(c.options) + " -t", "model");
    EXPECT_EQ(c.model, checksum(readFile(dir_.path("model"))));
    EXPECT_EQ(c.text, checksum(readFile(dir_.path("model.txt"))));
  }
}

}  // namespace
}  // namespace ORVEL
