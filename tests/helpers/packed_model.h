// Writes model files in the decoder's packed layout for the tests: a trie
// of a few feature strings with chosen ids, padded to the standard's trie
// block, followed by the standard's number of weights.
#ifndef ORVEL_TESTS_HELPERS_PACKED_MODEL_H_
#define ORVEL_TESTS_HELPERS_PACKED_MODEL_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ORVEL {
namespace testing {

struct PackedModel {
  int standard = 1;                      // 0 velka, 1 msra
  std::map<std::string, int> features;   // feature string -> id
  std::map<size_t, float> weights;       // weight index -> value; rest 0
};

// Writes the model to `path`; false when the trie cannot be built or the
// file cannot be written.
bool writePackedModel(const std::string& path, const PackedModel& model);

// A model in the trainer's self-describing layout, built by hand.
struct TrainedModel {
  double cost_factor = 1.0;
  unsigned xsize = 1;
  std::vector<std::string> labels;
  std::vector<std::string> templates;    // unigram lines first
  std::map<std::string, int> features;   // feature string -> id
  std::vector<float> weights;            // every weight
};

// The file's bytes; empty when the trie cannot be built.
std::string trainedModelBytes(const TrainedModel& model);

// Size in bytes of a packed model of a standard.
size_t packedModelSize(int standard);

// A fresh empty directory under the system's temporary directory, removed
// with what it holds when the test process exits.
std::string makeTempDir(const std::string& tag);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_PACKED_MODEL_H_
