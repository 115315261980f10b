// A training corpus made in a test: the trainer's index over a training
// text, one training-mode tagger per kept sentence, and the weights,
// prepared the way the learner prepares them.
#ifndef ORVEL_TESTS_HELPERS_TRAINING_CORPUS_H_
#define ORVEL_TESTS_HELPERS_TRAINING_CORPUS_H_

#include <memory>
#include <string>
#include <vector>

#include "features/encoder_feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace testing {

class TrainingCorpus {
 public:
  TrainingCorpus();
  ~TrainingCorpus();

  // Reads `train` (column-format text) with the fixed feature set of
  // `standard` (0 velka, 1 msra) for `threads` workers, drops features
  // seen fewer than `freq` times and sets all weights to 0. False, with
  // the reason in error(), when reading fails.
  bool load(const std::string& train, unsigned short threads = 1,
            int standard = 1, size_t freq = 1);

  EncoderFeatureIndex& index() { return *index_; }
  std::vector<TaggerImpl*>& taggers() { return taggers_; }
  std::vector<double>& weights() { return weights_; }
  const std::string& error() const { return error_; }

  // Weight position of label `y` of a unigram feature string; -1 when
  // the string is not in the dictionary.
  long position(const std::string& feature, size_t y) const;

 private:
  std::string dir_;
  std::unique_ptr<EncoderFeatureIndex> index_;
  std::vector<TaggerImpl*> taggers_;
  std::vector<double> weights_;
  std::string error_;
};

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_TRAINING_CORPUS_H_
