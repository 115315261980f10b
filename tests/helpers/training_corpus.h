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
  // the reason in error(), when reading fails. Template lines holding
  // macros replace the fixed set.
  bool load(const std::string& train, unsigned short threads = 1,
            int standard = 1, size_t freq = 1,
            const std::string& templates = "U\n");

  EncoderFeatureIndex& index() { return *index_; }
  std::vector<TaggerImpl*>& taggers() { return taggers_; }
  std::vector<double>& weights() { return weights_; }
  const std::string& error() const { return error_; }

  // Weight position of label `y` of a unigram feature string; -1 when
  // the string is not in the dictionary.
  long position(const std::string& feature, size_t y) const;

  // The loss summed over the sentences at the current weights, without
  // regulariser; `gradient` receives its gradient.
  double loss(std::vector<double>* gradient);

 private:
  std::string dir_;
  std::unique_ptr<EncoderFeatureIndex> index_;
  std::vector<TaggerImpl*> taggers_;
  std::vector<double> weights_;
  std::string error_;
};

// Sentences `first` to `first` + `count` - 1 of a corpus file (a path
// under the shared corpus folder, e.g. "msra/train.bio"), or "" when the
// file is not there.
std::string corpusSlice(const std::string& file, size_t first, size_t count);

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_TRAINING_CORPUS_H_
