// Shared feature-index plumbing, cost formulas and the decoder's model
// loading.
#include "features/feature_index.h"

#include <cmath>
#include <cstring>

namespace ORVEL {

const StandardGeometry kStandardGeometry[2] = {
    {"velka", 3616176, 4870728, 16, 10},
    {"msra", 2094142, 2467912, 19, 6},
};

int standardForModelName(const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length < 6) return 0;
  const char* tail = name + length - 6;
  if (std::strcmp(tail, "lka3ne") == 0) return 0;
  if (std::strcmp(tail, "sra3ne") == 0) return 1;
  return 0;
}

FeatureIndex::FeatureIndex() : string_pool_(8192) {}

FeatureIndex::~FeatureIndex() {}

void FeatureIndex::createPools() {
  const size_t n = thread_num_ ? thread_num_ : 1;
  path_pools_.clear();
  node_pools_.clear();
  for (size_t t = 0; t < n; ++t) {
    path_pools_.emplace_back(new FreeList<Path>(131072));
    node_pools_.emplace_back(new FreeList<Node>(8192));
  }
}

void FeatureIndex::setStandard(int standard_index) {
  standard_index_ = standard_index == 1 ? 1 : 0;
  unigram_template_counts_.clear();
  unigram_template_counts_.push_back(kStandardGeometry[0].unigram_templates);
  unigram_template_counts_.push_back(kStandardGeometry[1].unigram_templates);
}

const char* FeatureIndex::intern(const std::string& text) {
  char* copy = string_pool_.take(text.size() + 1);
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

double FeatureIndex::computeCost(Node* node) const {
  node->cost = 0.0;
  if (float_weights_) {
    float c = 0.0f;
    for (const int* f = node->features; *f != -1; ++f)
      c += float_weights_[*f + node->y];
    node->cost = cost_factor_ * static_cast<double>(c);
  } else {
    double c = 0.0;
    for (const int* f = node->features; *f != -1; ++f)
      c += weights_[*f + node->y];
    node->cost = cost_factor_ * c;
  }
  return node->cost;
}

double FeatureIndex::computeCost(Path* path) const {
  path->cost = 0.0;
  const size_t offset =
      path->leftNode->y * labels_.size() + path->rightNode->y;
  if (float_weights_) {
    float c = 0.0f;
    for (const int* f = path->features; *f != -1; ++f)
      c += float_weights_[*f + offset];
    path->cost = cost_factor_ * static_cast<double>(c);
  } else {
    double c = 0.0;
    for (const int* f = path->features; *f != -1; ++f)
      c += weights_[*f + offset];
    path->cost = cost_factor_ * c;
  }
  return path->cost;
}

DecoderFeatureIndex::DecoderFeatureIndex() { createPools(); }

DecoderFeatureIndex::~DecoderFeatureIndex() { da_.clear(); }

bool DecoderFeatureIndex::open(const char* filename1, const char*) {
  const int row = standardForModelName(filename1);
  const StandardGeometry& g = kStandardGeometry[row];
  setStandard(row);
  if (!mmap_.open(filename1)) {
    what_.fail("feature_index", 126, "mmap_.open(filename1)", mmap_.what());
    return false;
  }
  cost_factor_ = 1.0;
  maxid_ = g.maxid;
  xsize_ = 1;
  labels_.assign(g.labels, nullptr);
  repaired_weights_.clear();
  float_weights_ = nullptr;
  // The size is checked before any pointer into the file is formed.
  const size_t expected = g.trie_bytes + sizeof(float) * size_t{g.maxid};
  if (mmap_.size() != expected) {
    da_.clear();
    what_.fail("feature_index", 144, "ptr == mmap_.end()",
               "model file is broken: ", filename1);
    return false;
  }
  da_.set_array(mmap_.begin(), g.trie_bytes / sizeof(DoubleArray::Unit));
  float_weights_ = reinterpret_cast<const float*>(mmap_.begin() + g.trie_bytes);
  // A damaged file may hold weights whose sums overflow; costs must stay
  // finite, so such a file gets a repaired copy. Trained weights are far
  // inside the bound and used in place.
  const float kBound = 1e30f;
  for (size_t k = 0; k < maxid_; ++k) {
    if (std::isfinite(float_weights_[k]) &&
        std::fabs(float_weights_[k]) <= kBound)
      continue;
    repaired_weights_.assign(float_weights_, float_weights_ + maxid_);
    for (float& w : repaired_weights_)
      if (!std::isfinite(w) || std::fabs(w) > kBound) w = 0.0f;
    float_weights_ = repaired_weights_.data();
    break;
  }
  return true;
}

int DecoderFeatureIndex::featureId(const char* key) {
  const int id = da_.exactMatchSearch(key);
  if (id < 0) return -1;
  // An id whose block of weights does not fit (only in a damaged model)
  // counts as absent, so no cost ever reads past the weights.
  const size_t L = labels_.size();
  const size_t block = key[0] == 'U' ? L : L * L;
  if (static_cast<size_t>(id) + block > maxid_) return -1;
  return id;
}

void DecoderFeatureIndex::clear() {
  string_pool_.rewind();
  feature_cache_.clear();
  for (size_t t = 0; t < node_pools_.size(); ++t) {
    node_pools_[t]->rewind();
    path_pools_[t]->rewind();
  }
}

}  // namespace ORVEL
