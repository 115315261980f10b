// Taggers of one model on several threads that remember the template
// path's answers together: each labels every sentence as a tagger of its
// own would, while the others fill the same store, and sharing is refused
// where the answers could differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/packed_model.h"
#include "orvel/tagger.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

const char* const kChars[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
// Long texts (three bytes or more) are numbered as they are first met,
// which the shared store must do alike for every tagger.
const char* const kLongs[] = {"xyz", "long", "w3", "q", "tagged", "yy"};

// A model whose templates make every kind of key group: one macro with
// several members (by value), a pair of rows (records), a lone template
// (its answer in the key table), a column of few texts (direct codes),
// and a long-text column. Every other string of each template is a
// feature, so answers of -1 are common too.
testing::TrainedModel sharedModel() {
  testing::TrainedModel m;
  m.xsize = 3;
  m.labels = {"N", "V", "X", "Y"};
  m.templates = {"U00:%x[-1,0]", "U01:%x[0,0]", "U02:%x[1,0]",
                 "U03:%x[0,0]/%x[1,0]", "U04:%x[-1,0]/%x[1,1]",
                 "U05:%x[0,2]",  "U06:%x[0,1]/%x[0,2]", "B"};
  std::vector<std::string> firsts, seconds, longs;
  for (const char* c : kChars) firsts.push_back(c);
  firsts.push_back("_B-1");
  for (const char* c : kChars) seconds.push_back(c);
  seconds.push_back("_B+1");
  for (const char* l : kLongs) longs.push_back(l);
  std::vector<std::string> strings;
  for (const std::string& a : firsts) {
    strings.push_back("U00:" + a);
    strings.push_back("U01:" + a);
    for (const std::string& b : seconds) {
      strings.push_back("U03:" + a + "/" + b);
      strings.push_back("U04:" + a + "/" + b);
    }
  }
  for (const std::string& b : seconds) strings.push_back("U02:" + b);
  for (const std::string& l : longs) {
    strings.push_back("U05:" + l);
    for (const std::string& a : seconds) strings.push_back("U06:" + a + "/" + l);
  }
  const size_t L = m.labels.size();
  int id = 0;
  uint32_t seed = 7;
  for (size_t k = 0; k < strings.size(); k += 2) {
    m.features[strings[k]] = id;
    id += static_cast<int>(L);
  }
  m.features["B"] = id;
  m.weights.resize(static_cast<size_t>(id) + L * L);
  for (float& w : m.weights) {
    seed = seed * 1103515245u + 12345u;
    w = static_cast<float>(static_cast<int>(seed >> 16) % 200 - 100) / 50.0f;
  }
  return m;
}

// Sentence s of a reproducible stream: rows of a character, a character
// and a long text.
std::vector<std::string> sentence(uint32_t s) {
  uint32_t seed = s * 2654435761u + 1;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::vector<std::string> rows(1 + next() % 12);
  for (std::string& row : rows)
    row = std::string(kChars[next() % 8]) + " " + kChars[next() % 8] + " " +
          kLongs[next() % 6];
  return rows;
}

// The label numbers: a packed model has no label names.
std::string tag(Tagger* tagger, const std::vector<std::string>& rows) {
  tagger->clear();
  for (const std::string& row : rows) EXPECT_TRUE(tagger->add(row.c_str()));
  EXPECT_TRUE(tagger->parse()) << tagger->what();
  std::string labels;
  for (size_t i = 0; i < tagger->size(); ++i) labels += std::to_string(tagger->y(i)) + ' ';
  return labels;
}

std::unique_ptr<TaggerImpl> openTagger(const std::string& path) {
  Tagger* t = createTagger(("-m " + path).c_str());
  EXPECT_NE(nullptr, t) << getTaggerError();
  return std::unique_ptr<TaggerImpl>(dynamic_cast<TaggerImpl*>(t));
}

// Taggers of the model at `path` on kThreads threads, sharing their
// answers, each taking the sentences in its own order so that the same
// keys are met first by different threads, label every sentence as a
// tagger of its own does.
void expectSharedTaggersLabelAlike(const std::string& path,
                                   std::vector<std::string> (*sentenceOf)(uint32_t),
                                   uint32_t sentences) {
  const size_t kThreads = 4;
  std::unique_ptr<TaggerImpl> own = openTagger(path);
  std::vector<std::string> expected(sentences);
  for (uint32_t s = 0; s < sentences; ++s) expected[s] = tag(own.get(), sentenceOf(s));

  std::vector<std::unique_ptr<TaggerImpl> > taggers;
  for (size_t t = 0; t < kThreads; ++t) taggers.push_back(openTagger(path));
  for (size_t t = 1; t < kThreads; ++t)
    ASSERT_TRUE(taggers[t]->shareAnswersWith(taggers[0].get())) << t;
  std::vector<std::vector<std::string> > got(kThreads, std::vector<std::string>(sentences));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t k = 0; k < sentences; ++k) {
        const uint32_t s = t % 2 == 0 ? k : sentences - 1 - k;
        got[t][s] = tag(taggers[t].get(), sentenceOf(s));
      }
    });
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t)
    for (uint32_t s = 0; s < sentences; ++s)
      ASSERT_EQ(expected[s], got[t][s]) << "thread " << t << ", sentence " << s;
}

TEST(SharedAnswers, EveryThreadLabelsAsATaggerOfItsOwn) {
  const std::string dir = testing::makeTempDir("shared-answers");
  const std::string path = dir + "/model";
  testing::writeFile(path, testing::trainedModelBytes(sharedModel()));
  expectSharedTaggersLabelAlike(path, sentence, 3000);
}

// Texts of one and two bytes (the short keys' and the pairs' tables, by
// their codes) and of three (the remembered keys' table).
const char* const kPackedTexts[] = {"a", "b", "c", "d", "ef", "gh", "ij", "klm", "nop"};

// A packed msra model whose every other string of the set's features
// over those texts is a feature, with weights of its own.
testing::PackedModel packedModel() {
  testing::PackedModel m;
  m.standard = 1;
  const size_t L = 19;
  int id = static_cast<int>(L * L);
  m.features["B"] = 0;
  bool keep = false;
  auto add = [&](const std::string& key) {
    keep = !keep;
    if (!keep) return;
    m.features[key] = id;
    id += static_cast<int>(L);
  };
  for (const char* x : kPackedTexts) {
    for (const char* d : {"1", "2", "3"}) add(std::string("U0") + d + ":" + x);
    for (const char* y : kPackedTexts)
      for (const char* d : {"6", "7", "9"}) add(std::string("U0") + d + ":" + x + "/" + y);
  }
  uint32_t seed = 11;
  for (int k = 0; k < id; ++k) {
    seed = seed * 1103515245u + 12345u;
    m.weights[static_cast<size_t>(k)] =
        static_cast<float>(static_cast<int>(seed >> 16) % 200 - 100) / 50.0f;
  }
  return m;
}

std::vector<std::string> packedSentence(uint32_t s) {
  uint32_t seed = s * 2654435761u + 3;
  std::vector<std::string> rows(1 + (seed >> 20) % 15);
  for (std::string& row : rows) {
    seed = seed * 1103515245u + 12345u;
    row = kPackedTexts[(seed >> 16) % 9];
  }
  return rows;
}

TEST(SharedAnswers, TaggersOfAPackedModelShareItsTables) {
  const std::string dir = testing::makeTempDir("shared-answers");
  const std::string path = dir + "/model-msra3ne";
  ASSERT_TRUE(testing::writePackedModel(path, packedModel()));
  expectSharedTaggersLabelAlike(path, packedSentence, 3000);
}

TEST(SharedAnswers, IsRefusedWhereAnswersCouldDiffer) {
  const std::string dir = testing::makeTempDir("shared-answers");
  const std::string path = dir + "/model";
  testing::writeFile(path, testing::trainedModelBytes(sharedModel()));
  // The same templates and sizes in another file: another trie.
  testing::TrainedModel other_model = sharedModel();
  other_model.weights[0] = 9.0f;
  const std::string other_path = dir + "/other";
  testing::writeFile(other_path, testing::trainedModelBytes(other_model));
  std::unique_ptr<TaggerImpl> first = openTagger(path);
  std::unique_ptr<TaggerImpl> other = openTagger(other_path);
  EXPECT_FALSE(other->shareAnswersWith(first.get()));
  EXPECT_FALSE(first->shareAnswersWith(first.get()));
  EXPECT_FALSE(first->shareAnswersWith(nullptr));
  // A tagger that has read a sentence has answers of its own.
  std::unique_ptr<TaggerImpl> used = openTagger(path);
  tag(used.get(), sentence(1));
  EXPECT_FALSE(used->shareAnswersWith(first.get()));
  // Packed models: the same file's taggers share, another file's do not.
  const std::string fixed = dir + "/model-msra3ne";
  ASSERT_TRUE(testing::writePackedModel(fixed, testing::PackedModel{1, {}, {}}));
  const std::string copy = testing::makeTempDir("shared-answers") + "/model-msra3ne";
  ASSERT_TRUE(testing::writePackedModel(copy, testing::PackedModel{1, {}, {}}));
  std::unique_ptr<TaggerImpl> a = openTagger(fixed);
  std::unique_ptr<TaggerImpl> b = openTagger(fixed);
  std::unique_ptr<TaggerImpl> c = openTagger(copy);
  EXPECT_TRUE(b->shareAnswersWith(a.get()));
  EXPECT_FALSE(c->shareAnswersWith(a.get()));
  EXPECT_FALSE(a->shareAnswersWith(a.get()));
  // Refused sharing leaves a tagger as it was.
  std::unique_ptr<TaggerImpl> own = openTagger(path);
  for (uint32_t s = 0; s < 50; ++s)
    EXPECT_EQ(tag(own.get(), sentence(s)), tag(used.get(), sentence(s))) << s;
}

}  // namespace
}  // namespace ORVEL
