// Packing a trained model into the recogniser's fixed model layout.
//
// The trainer writes a self-describing file: a header (version, cost
// factor, weight count, column count, trie size, labels, templates), then
// the double-array trie of feature strings, then 32-bit weights. The
// recogniser maps a file that holds only a trie block and a weight block,
// of sizes fixed per standard, and learns nothing from the file itself.
// Packing keeps the trie and the weights and pads each to the standard's
// size with zeros: zero trie units are free units, so every lookup answers
// as before, and weights past the trained count are never addressed.
#ifndef ORVEL_TOOLS_NER_PACK_H_
#define ORVEL_TOOLS_NER_PACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ner_labels.h"

namespace ORVEL {

// Sizes the recogniser assumes for each standard's model file.
struct DecoderGeometry {
  uint32_t weights;
  uint32_t trie_bytes;
  uint32_t labels;
};

DecoderGeometry decoderGeometry(NerStandard standard);

// The standard whose geometry the recogniser picks for a model file name:
// msra when the name ends in "sra3ne", velka for every other name.
NerStandard standardForModelName(const std::string& name);

constexpr size_t kTrieUnitBytes = 8;  // int32 base, uint32 check

// Exact-match lookup in a trie stored as `units` 8-byte units at `bytes`
// (any alignment). Returns the key's value, or -1 when the key is absent
// or the walk would leave the array.
int32_t trieLookup(const char* bytes, size_t units, const std::string& key);

// A trained model file, pointing into the bytes it was parsed from.
struct TrainedModel {
  double cost_factor = 0;
  uint32_t maxid = 0;  // number of weights
  uint32_t xsize = 0;  // input columns per token
  std::vector<std::string> labels;
  std::vector<std::string> templates;
  const char* trie = nullptr;
  uint32_t trie_bytes = 0;
  const char* weights = nullptr;  // maxid little-endian 32-bit floats
};

// Checks every size field against `size` and fills `model`; fails with a
// message saying what is damaged.
bool parseTrainedModel(const char* data, size_t size, TrainedModel* model,
                       std::string* error);

// Checks that the model can serve the standard: one input column, the
// standard's label names in order, and a trie and weight count within the
// standard's sizes. On failure the message names the limit passed.
bool checkModelFits(const TrainedModel& model, NerStandard standard,
                    std::string* error);

// Writes the recogniser's layout to `path`: through a temporary file in
// the same directory that is renamed into place once complete, so a
// failed run never leaves a partial model under the final name.
bool writeDecoderModel(const TrainedModel& model, NerStandard standard,
                       const std::string& path, std::string* error);

struct PackSummary {
  size_t labels = 0;
  uint32_t weights = 0;     // trained weight count
  uint32_t trie_bytes = 0;  // trained trie size
  DecoderGeometry geometry = {0, 0, 0};
};

// Reads, checks and writes: the whole of ner-pack.
bool packModel(const std::string& trained_path, NerStandard standard,
               const std::string& out_path, PackSummary* summary,
               std::string* error);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_PACK_H_
