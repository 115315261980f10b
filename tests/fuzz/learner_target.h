// Fuzz target: the learner on an arbitrary template file and training
// file, a few iterations, both models written.
//
// The first input byte picks the algorithm (bits 0-1: L2, L1, MIRA) and
// the frequency cut (bit 2). The rest up to its first NUL is the template
// file and the part after it the training file; without a NUL all of it
// is training data under a plain template. The training text is cut short,
// because a lattice grows with the square of the label count.
//
// A run that fails must leave no model and no temporary file behind. A run
// that succeeds must leave both models, and its text model must convert
// back into the same binary model: equal label, template and trie blocks,
// and weights equal up to the text's 16 decimals.
#ifndef ORVEL_TESTS_FUZZ_LEARNER_TARGET_H_
#define ORVEL_TESTS_FUZZ_LEARNER_TARGET_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "features/encoder_feature_index.h"
#include "fuzz/fuzz_check.h"
#include "helpers/packed_model.h"
#include "training/encoder.h"

namespace orvel_fuzz {
namespace learner {

const size_t kMaxTraining = 320;

class Files {
 public:
  Files() {
    dir_ = ORVEL::testing::makeTempDir("fuzz-learn");
    FUZZ_CHECK(!dir_.empty());
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void removeOutputs() const {
    for (const char* name : {"model", "model.txt", "converted"})
      std::remove(path(name).c_str());
  }

 private:
  std::string dir_;
};

inline Files& files() {
  static Files f;
  return f;
}

// The binary model's blocks: everything before the weights, and the
// weights.
inline void splitModel(const std::string& bytes, std::string* head,
                       std::vector<float>* weights) {
  FUZZ_CHECK(bytes.size() >= 36);
  const uint32_t maxid = at<uint32_t>(bytes, 16);
  FUZZ_CHECK(bytes.size() >= 4 * size_t{maxid} + 36);
  const size_t head_size = bytes.size() - 4 * size_t{maxid};
  *head = bytes.substr(0, head_size);
  weights->resize(maxid);
  if (maxid) std::memcpy(weights->data(), bytes.data() + head_size, 4 * maxid);
}

inline int run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int algorithms[] = {ORVEL::Encoder::CRF_L2, ORVEL::Encoder::CRF_L1,
                            ORVEL::Encoder::MIRA, ORVEL::Encoder::CRF_L2};
  const int algorithm = algorithms[data[0] & 3];
  const size_t freq = (data[0] & 4) ? 2 : 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string templ = nul == std::string::npos ? "U00\nB\n"
                                                     : rest.substr(0, nul);
  std::string train =
      nul == std::string::npos ? rest : rest.substr(nul + 1);
  if (train.size() > kMaxTraining) train.resize(kMaxTraining);

  Files& f = files();
  f.removeOutputs();
  ORVEL::testing::writeFile(f.path("templ"), templ);
  ORVEL::testing::writeFile(f.path("train"), train);
  const std::string model = f.path("model");

  ORVEL::Encoder encoder;
  const std::string templ_path = f.path("templ");
  const std::string train_path = f.path("train");
  ORVEL::LearnOptions options;
  options.templ = templ_path.c_str();
  options.train = train_path.c_str();
  options.model = model.c_str();
  options.text_model = true;
  options.max_iterations = 3;
  options.freq = freq;
  options.algorithm = algorithm;
  const bool ok = encoder.learn(options);
  const std::vector<std::string> names = f.names();
  if (!ok) {
    FUZZ_CHECK((names == std::vector<std::string>{"templ", "train"}));
    return 0;
  }
  FUZZ_CHECK((names ==
              std::vector<std::string>{"model", "model.txt", "templ", "train"}));

  ORVEL::EncoderFeatureIndex index;
  FUZZ_CHECK(index.convert(f.path("model.txt").c_str(),
                           f.path("converted").c_str()));
  std::string trained_head, converted_head;
  std::vector<float> trained, converted;
  splitModel(ORVEL::testing::readFile(model), &trained_head, &trained);
  splitModel(ORVEL::testing::readFile(f.path("converted")), &converted_head,
             &converted);
  FUZZ_CHECK(trained_head == converted_head);
  FUZZ_CHECK(trained.size() == converted.size());
  for (size_t k = 0; k < trained.size(); ++k) {
    if (std::isnan(trained[k])) {
      FUZZ_CHECK(std::isnan(converted[k]));
      continue;
    }
    FUZZ_CHECK(std::fabs(trained[k] - converted[k]) <=
               1e-6f * (1.0f + std::fabs(trained[k])));
  }
  return 0;
}

}  // namespace learner
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_LEARNER_TARGET_H_
