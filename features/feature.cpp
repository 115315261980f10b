// Feature generation: the fixed feature sets of the two standards, the
// id lists of a sentence and the lattice records made over them.
#include <string>

#include "features/feature_index.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

const char* const kBefore[] = {"_B-1", "_B-2", "_B-3", "_B-4"};
const char* const kAfter[] = {"_B+1", "_B+2", "_B+3", "_B+4"};

void appendUnigram(std::string* out, int number, const char* a) {
  out->assign("U0");
  out->push_back(static_cast<char>('0' + number));
  out->push_back(':');
  out->append(a);
}

void appendBigram(std::string* out, int number, const char* a,
                  const char* b) {
  appendUnigram(out, number, a);
  out->push_back('/');
  out->append(b);
}

}  // namespace

const char* FeatureIndex::contextCharacter(int j, size_t i,
                                           const TaggerImpl& tagger) const {
  const long n = static_cast<long>(tagger.size());
  const long c = static_cast<long>(i) + j - (standard_index_ == 0 ? 2 : 1);
  // The fixed sets reach two positions past either end; the wider texts
  // are kept for completeness.
  if (c < 0) return c >= -4 ? kBefore[-c - 1] : kBefore[3];
  if (c >= n) return c - n < 4 ? kAfter[c - n] : kAfter[3];
  return tagger.x(static_cast<size_t>(c), 0);
}

bool FeatureIndex::makeFeatureString(std::string* out, int k, size_t i,
                                     const TaggerImpl& tagger) const {
  const int count = unigram_template_counts_.empty()
                        ? 0
                        : unigram_template_counts_[standard_index_];
  if (k == count) {
    out->assign("B");
    return true;
  }
  if (standard_index_ == 1) {
    if (k <= 2) {
      appendUnigram(out, k + 1, contextCharacter(k, i, tagger));
    } else if (k <= 4) {
      appendBigram(out, k + 3, contextCharacter(k - 3, i, tagger),
                   contextCharacter(k - 2, i, tagger));
    } else {
      appendBigram(out, 9, contextCharacter(0, i, tagger),
                   contextCharacter(2, i, tagger));
    }
  } else {
    if (k <= 4) {
      appendUnigram(out, k, contextCharacter(k, i, tagger));
    } else if (k <= 8) {
      appendBigram(out, k, contextCharacter(k - 5, i, tagger),
                   contextCharacter(k - 4, i, tagger));
    } else {
      appendBigram(out, 9, contextCharacter(1, i, tagger),
                   contextCharacter(3, i, tagger));
    }
  }
  return true;
}

bool FeatureIndex::buildFeatures(TaggerImpl* tagger) {
  const size_t n = tagger->size();
  const int count = unigram_template_counts_.empty()
                        ? 0
                        : unigram_template_counts_[standard_index_];
  tagger->set_feature_id(feature_cache_.size());
  for (size_t i = 0; i < n; ++i) {
    feature_ids_.clear();
    for (int k = 0; k < count; ++k) {
      makeFeatureString(&feature_text_, k, i, *tagger);
      const int id = featureId(feature_text_.c_str());
      if (id != -1) feature_ids_.push_back(id);
    }
    feature_cache_.add(feature_ids_);
  }
  for (size_t i = 1; i < n; ++i) {
    feature_ids_.clear();
    makeFeatureString(&feature_text_, count, i, *tagger);
    const int id = featureId(feature_text_.c_str());
    if (id != -1) feature_ids_.push_back(id);
    feature_cache_.add(feature_ids_);
  }
  return true;
}

void FeatureIndex::buildLatticeNodes(TaggerImpl* tagger) {
  const size_t t = tagger->thread_id();
  FreeList<Node>& nodes = *node_pools_[t];
  FreeList<Path>& paths = *path_pools_[t];
  nodes.rewind();
  paths.rewind();
  const size_t n = tagger->size();
  const size_t L = ysize();
  const size_t s = tagger->feature_id();
  for (size_t j = 0; j < n; ++j) {
    const int* list = feature_cache_[s + j];
    for (size_t y = 0; y < L; ++y) {
      Node* nd = nodes.take();
      nd->reset();
      nd->x = static_cast<unsigned int>(j);
      nd->y = static_cast<unsigned short>(y);
      nd->features = list;
      tagger->set_node(nd, j, y);
    }
  }
  for (size_t j = 1; j < n; ++j) {
    const int* list = feature_cache_[s + n + j - 1];
    for (size_t a = 0; a < L; ++a) {
      for (size_t b = 0; b < L; ++b) {
        Path* p = paths.take();
        p->clear();
        p->connect(tagger->node(j - 1, a), tagger->node(j, b));
        p->features = list;
      }
    }
  }
}

}  // namespace ORVEL
