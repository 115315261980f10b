/*
 * A training text and its templates become a list of sentences bound to one feature index, with
 * the weights held here. load has to succeed before position and loss are of use, as it fills the
 * index, keeps the non-empty sentences and only then sizes the weights.
 */
#include "helpers/training_corpus.h"

#include <filesystem>
#include <fstream>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace testing {

TrainingCorpus::TrainingCorpus() : index_(new EncoderFeatureIndex) {}

TrainingCorpus::~TrainingCorpus() {
  // The taggers go first, while the index they were opened on still exists.
  for (TaggerImpl* t : taggers_) delete t;
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool TrainingCorpus::load(const std::string& train, unsigned short threads,
                          int standard, size_t freq,
                          const std::string& templates) {
  dir_ = makeTempDir("corpus");
  const std::string templ = dir_ + "/templ";
  const std::string file = dir_ + "/train";
  writeFile(templ, templates);
  writeFile(file, train);
  index_->thread_num_ = threads;
  index_->createPools();
  if (!index_->open(templ.c_str(), file.c_str())) {
    error_ = index_->what();
    return false;
  }
  index_->setStandard(standard);
  std::ifstream is(file);
  while (!is.fail()) {
    std::unique_ptr<TaggerImpl> t(new TaggerImpl);
    t->openForTraining(index_.get());
    // Kept sentences are dealt out in turn: with 3 threads they get 0, 1, 2, 0, 1. `threads` must
    // not be 0.
    t->set_thread_id(static_cast<unsigned short>(taggers_.size() % threads));
    if (!t->readSentence(is) || !t->compact()) {
      error_ = t->what();
      return false;
    }
    if (!t->empty()) taggers_.push_back(t.release());
  }
  index_->shrink(freq);
  // Sized after shrink, to match the features left. The index holds a bare pointer into this
  // vector, so it must not be resized afterwards.
  weights_.assign(index_->size(), 0.0);
  index_->weights_ = weights_.data();
  return true;
}

long TrainingCorpus::position(const std::string& feature, size_t y) const {
  const auto it = index_->dictionary().find(feature);
  if (it == index_->dictionary().end()) return -1;
  return it->second.first + static_cast<long>(y);
}

double TrainingCorpus::loss(std::vector<double>* gradient) {
  gradient->assign(weights_.size(), 0.0);
  double sum = 0.0;
  for (TaggerImpl* t : taggers_) sum += t->gradient(gradient->data());
  return sum;
}

std::string corpusSlice(const std::string& file, size_t first, size_t count) {
  std::ifstream is(std::string(ORVEL_CORPUS_DIR) + "/" + file);
  if (!is) return "";
  std::string text, line;
  size_t sentence = 0;
  while (sentence < first + count && std::getline(is, line)) {
    // Copying comes before counting, so a sentence keeps its closing empty line. With first 1 and
    // count 2, sentences 1 and 2 are copied and the loop stops at 3.
    if (sentence >= first) text += line + "\n";
    if (line.empty()) ++sentence;
  }
  return text;
}

}  // namespace testing
}  // namespace ORVEL
