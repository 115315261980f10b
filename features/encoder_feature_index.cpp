// The trainer's feature dictionary, the model writer and the conversion
// of a text model into a binary one.
#include "features/encoder_feature_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "features/model_format.h"
#include "support/atomic_file.h"
#include "support/file_check.h"
#include "support/split.h"

namespace ORVEL {
namespace {

// A line of the training file or of a text model must fit a buffer of
// this many bytes with its terminating NUL.
const size_t kLineBuffer = 8192;

}  // namespace

EncoderFeatureIndex::EncoderFeatureIndex() {}

EncoderFeatureIndex::~EncoderFeatureIndex() { dictionary_.clear(); }

size_t EncoderFeatureIndex::idSpan(const char* key) const {
  const size_t L = labels_.size();
  return key[0] == 'U' ? L : L * L;
}

int EncoderFeatureIndex::featureId(const char* key) {
  if (!frozen_) {
    if (!seen_) {
      seen_memory_.reset(new std::pmr::monotonic_buffer_resource);
      seen_.reset(new SeenMap(seen_memory_.get()));
    }
    const auto known = seen_->find(std::string_view(key));
    if (known != seen_->end()) {
      ++known->second->second.second;
      return known->second->second.first;
    }
  }
  // One search finds the entry or the place for the new one.
  Dictionary::iterator it = dictionary_.lower_bound(key);
  if (it != dictionary_.end() && it->first == key) {
    if (!frozen_) {
      ++it->second.second;
      seen_->emplace(std::string_view(it->first), it);
    }
    return it->second.first;
  }
  if (frozen_) return -1;
  // Checked before the string is kept: past the limit ids would wrap and
  // training would address weights outside its arrays.
  const size_t span = idSpan(key);
  if (full_ || span > kMaxWeightCount - maxid_) {
    if (!full_)
      what_.fail("feature_index", 140, "maxid_ + span <= kMaxWeightCount",
                 "too many features: the weights of ", labels_.size(),
                 " labels pass the limit of ", kMaxWeightCount,
                 " weights; use fewer templates or labels");
    full_ = true;
    return -1;
  }
  const int id = static_cast<int>(maxid_);
  it = dictionary_.emplace_hint(it, key, std::make_pair(id, 1u));
  seen_->emplace(std::string_view(it->first), it);
  maxid_ += static_cast<uint32_t>(span);
  return id;
}

void EncoderFeatureIndex::forgetSeen() {
  seen_.reset();
  seen_memory_.reset();
}

bool EncoderFeatureIndex::open(const char* templfile, const char* trainfile) {
  // Templates with macros are compiled once the column count is known.
  if (!openTemplate(templfile) || !openTagSet(trainfile)) return false;
  if (agree_) {
    std::vector<std::string> labels(labels_.begin(), labels_.end());
    const std::string error = agree_(&labels, &xsize_);
    CHECK_OR_RETURN(what_, error.empty(), false, "feature_index", 94, error);
    labels_.clear();
    for (const std::string& label : labels) labels_.push_back(intern(label));
  }
  // Without a token row there is no column for a macro to name; say so
  // rather than that the column is out of range. The built-in set needs
  // none, and the trainer then finds no sentence.
  if (xsize_ == 0) {
    for (const auto* lines : {&unigram_templates_, &bigram_templates_})
      for (const std::string& line : *lines)
        CHECK_OR_RETURN(what_, line.find("%x[") == std::string::npos, false,
                        "feature_index", 93,
                        "no token row (columns ending in the label) in ",
                        trainfile);
  }
  return compileTemplates();
}

bool EncoderFeatureIndex::openTemplate(const char* filename) {
  std::ifstream ifs(filename);
  CHECK_OR_RETURN(what_, ifs, false, "feature_index", 57, "open failed: ",
                  filename);
  std::string line;
  while (std::getline(ifs, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == 'U') unigram_templates_.push_back(line);
    else if (line[0] == 'B') bigram_templates_.push_back(line);
  }
  // A file that cannot be read (a directory, an I/O error) would leave no
  // template and silently select the built-in feature set.
  CHECK_OR_RETURN(what_, !ifs.bad(), false, "feature_index", 66,
                  "read error: ", filename);
  return true;
}

bool EncoderFeatureIndex::openTagSet(const char* filename) {
  std::ifstream ifs(filename);
  CHECK_OR_RETURN(what_, ifs, false, "feature_index", 76,
                  "no such file or directory: ", filename);
  size_t max_size = 0;
  std::set<std::string> candidates;
  std::string line;
  std::vector<char*> column(1024);
  while (std::getline(ifs, line)) {
    dropLineEndCR(&line);
    // Stopping here would train on part of the data and report success.
    CHECK_OR_RETURN(what_, line.size() < kLineBuffer, false,
                    "feature_index", 81,
                    "line of 8192 bytes or more in ", filename);
    if (line.empty() || line[0] == '\0' || line[0] == ' ' || line[0] == '\t')
      continue;
    const size_t size =
        splitNonEmpty(&line[0], "\t ", column.data(), column.size());
    if (max_size == 0) max_size = size;
    // A row of the label alone leaves no column to learn from; the model
    // would record xsize 0, which neither the decoder nor convert accepts.
    CHECK_OR_RETURN(what_, size >= 2, false, "feature_index", 86,
                    "no observation column before the label in ", filename);
    CHECK_OR_RETURN(what_, max_size == size, false, "feature_index", 87,
                    "inconsistent column size: ", max_size, " ", size, " ",
                    filename);
    xsize_ = static_cast<uint32_t>(size - 1);
    candidates.insert(column[size - 1]);
    CHECK_OR_RETURN(what_, candidates.size() <= kMaxLabelCount, false,
                    "feature_index", 90, "more than ", kMaxLabelCount,
                    " distinct labels in ", filename);
  }
  CHECK_OR_RETURN(what_, !ifs.bad(), false, "feature_index", 92,
                  "read error: ", filename);
  labels_.clear();
  for (const std::string& label : candidates) labels_.push_back(intern(label));
  return true;
}

void EncoderFeatureIndex::shrink(size_t freq) {
  forgetSeen();
  if (freq <= 1) return;
  std::vector<Dictionary::iterator> kept;
  for (Dictionary::iterator it = dictionary_.begin();
       it != dictionary_.end();) {
    if (it->second.second < freq) {
      it = dictionary_.erase(it);
      continue;
    }
    kept.push_back(it);
    ++it;
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](Dictionary::iterator a, Dictionary::iterator b) {
                     return a->second.second > b->second.second;
                   });
  // By old id: a lookup per cached id, tens of millions of them.
  std::vector<int> old2new(maxid_, -1);
  size_t n = 0;
  for (Dictionary::iterator it : kept) {
    old2new[static_cast<size_t>(it->second.first)] = static_cast<int>(n);
    it->second.first = static_cast<int>(n);
    n += idSpan(it->first.c_str());
  }
  feature_cache_.shrink(old2new);
  maxid_ = static_cast<uint32_t>(n);
  frequency_order_ = true;
}

void EncoderFeatureIndex::adoptDictionary(Dictionary* merged, uint32_t maxid,
                                          const std::vector<int>& old2new) {
  forgetSeen();
  dictionary_.swap(*merged);
  Dictionary().swap(*merged);
  feature_cache_.shrink(old2new);
  maxid_ = maxid;
}

void EncoderFeatureIndex::restoreDictionaryOrder() {
  if (!frequency_order_) return;
  frequency_order_ = false;
  std::vector<double> moved;
  if (weights_) moved.resize(maxid_);
  size_t n = 0;
  for (auto& entry : dictionary_) {
    const size_t span = idSpan(entry.first.c_str());
    const size_t old = static_cast<size_t>(entry.second.first);
    if (weights_)
      std::copy(weights_ + old, weights_ + old + span, moved.data() + n);
    entry.second.first = static_cast<int>(n);
    n += span;
  }
  if (weights_) std::copy(moved.begin(), moved.end(), weights_);
}

size_t EncoderFeatureIndex::prune() {
  forgetSeen();
  std::vector<Dictionary::iterator> entries;
  entries.reserve(dictionary_.size());
  for (Dictionary::iterator it = dictionary_.begin(); it != dictionary_.end();
       ++it)
    entries.push_back(it);
  std::stable_sort(entries.begin(), entries.end(),
                   [](Dictionary::iterator a, Dictionary::iterator b) {
                     return a->second.first < b->second.first;
                   });
  const auto fits = [this](Dictionary::iterator it) {
    const int id = it->second.first;
    return id >= 0 && static_cast<size_t>(id) + idSpan(it->first.c_str()) <=
                          size_t{maxid_};
  };
  const auto weighted = [&](Dictionary::iterator it) {
    if (!fits(it)) return false;
    const double* w = weights_ + it->second.first;
    const size_t span = idSpan(it->first.c_str());
    for (size_t k = 0; k < span; ++k)
      if (static_cast<float>(w[k]) != 0.0f) return true;
    return false;
  };
  std::vector<char> keep(entries.size(), 0);
  bool any = false;
  for (size_t e = 0; e < entries.size(); ++e) {
    keep[e] = weighted(entries[e]);
    any = any || keep[e];
  }
  for (size_t e = 0; e < entries.size() && !any; ++e) {
    keep[e] = fits(entries[e]);
    any = keep[e];
  }
  // No feature the decoder would find: the model stays whole rather than
  // get an empty trie, which the recogniser's packer refuses.
  if (!any) return dictionary_.size();
  // The weights the kept blocks cover close up, in place: a position moves
  // down by the uncovered positions before it, so every id moves with its
  // block, and blocks that overlap (a text model may give them) keep
  // sharing their weights. Moving down and in order, each run of covered
  // weights is read before anything is written over it.
  size_t covered_end = 0;  // end of the run of covered positions so far
  size_t shift = 0;        // uncovered positions before that run
  size_t run_start = 0;
  const auto closeRun = [&]() {
    if (shift > 0 && covered_end > run_start)
      std::copy(weights_ + run_start, weights_ + covered_end,
                weights_ + run_start - shift);
  };
  for (size_t e = 0; e < entries.size(); ++e) {
    if (!keep[e]) {
      dictionary_.erase(entries[e]);
      continue;
    }
    const size_t id = static_cast<size_t>(entries[e]->second.first);
    const size_t end = id + idSpan(entries[e]->first.c_str());
    if (id >= covered_end) {
      closeRun();
      shift += id - covered_end;
      run_start = id;
    }
    covered_end = std::max(covered_end, end);
    entries[e]->second.first = static_cast<int>(id - shift);
  }
  closeRun();
  maxid_ = static_cast<uint32_t>(covered_end - shift);
  return dictionary_.size();
}

bool EncoderFeatureIndex::save(const char* filename, bool textmodelfile) {
  if (!writeBinary(filename)) return false;
  if (textmodelfile && !writeText(std::string(filename) + ".txt"))
    return false;
  return true;
}

bool EncoderFeatureIndex::writeBinary(const char* filename) {
  std::string y;
  for (const char* label : labels_) {
    y += label;
    y += '\0';
  }
  std::string t;
  for (const std::string& line : unigram_templates_) {
    t += line;
    t += '\0';
  }
  for (const std::string& line : bigram_templates_) {
    t += line;
    t += '\0';
  }
  // Keeps the trie and the weights on 4-byte boundaries.
  while ((y.size() + t.size()) % kModelBlockAlign != 0) t += '\0';

  std::vector<const char*> key;
  std::vector<int> val;
  key.reserve(dictionary_.size());
  val.reserve(dictionary_.size());
  for (const auto& entry : dictionary_) {
    key.push_back(entry.first.c_str());
    val.push_back(entry.second.first);
  }
  // An empty dictionary gives an empty trie block.
  DoubleArray da;
  if (!key.empty())
    CHECK_OR_RETURN(what_, da.build(key.size(), &key[0], 0, &val[0]) == 0,
                    false, "feature_index", 365, "cannot build double-array");

  AtomicFile bofs(filename);
  CHECK_OR_RETURN(what_, bofs, false, "feature_index", 371,
                  "open failed: ", filename);
  ModelHeader header;
  header.version = kModelVersion;
  header.reserved = 0;
  header.cost_factor = static_cast<double>(cost_factor_);
  header.maxid = static_cast<uint32_t>(maxid_);
  header.xsize = static_cast<uint32_t>(xsize_);
  header.trie_bytes = static_cast<uint32_t>(da.total_size());
  header.label_bytes = static_cast<uint32_t>(y.size());
  bofs.put(header);
  bofs.write(y.data(), y.size());
  bofs.put(static_cast<uint32_t>(t.size()));
  bofs.write(t.data(), t.size());
  bofs.write(da.array(), da.total_size());
  // Rounded to 32 bits in chunks, so no second copy of the weights is made.
  float chunk[4096];
  for (size_t k = 0; k < maxid_;) {
    size_t m = 0;
    for (; m < 4096 && k < maxid_; ++m, ++k)
      chunk[m] = static_cast<float>(weights_[k]);
    bofs.write(chunk, m * sizeof(float));
  }
  CHECK_OR_RETURN(what_, bofs.finish(), false, "feature_index", 385,
                  "write failed: ", filename);
  CHECK_OR_RETURN(what_, bofs.publish(), false, "feature_index", 387,
                  "cannot replace ", filename);
  return true;
}

bool EncoderFeatureIndex::writeText(const std::string& filename) {
  AtomicFile tofs(filename);
  CHECK_OR_RETURN(what_, tofs, false, "feature_index", 408,
                  " no such file or directory: ", filename);
  tofs.print("version: %d\n", kModelVersion);
  tofs.print("cost-factor: %g\n", cost_factor_);
  tofs.print("maxid: %u\n", static_cast<unsigned>(maxid_));
  tofs.print("xsize: %u\n\n", static_cast<unsigned>(xsize_));
  for (const char* label : labels_) tofs.print("%s\n", label);
  tofs.print("\n");
  for (const std::string& line : unigram_templates_)
    tofs.print("%s\n", line.c_str());
  for (const std::string& line : bigram_templates_)
    tofs.print("%s\n", line.c_str());
  tofs.print("\n");
  for (const auto& entry : dictionary_)
    tofs.print("%d %s\n", entry.second.first, entry.first.c_str());
  tofs.print("\n");
  for (size_t k = 0; k < maxid_; ++k) tofs.print("%.16f\n", weights_[k]);
  CHECK_OR_RETURN(what_, tofs.finish(), false, "feature_index", 426,
                  "write failed: ", filename);
  CHECK_OR_RETURN(what_, tofs.publish(), false, "feature_index", 428,
                  "cannot replace ", filename);
  return true;
}

bool EncoderFeatureIndex::convert(const char* textfilename,
                                  const char* binaryfilename, bool prune) {
  std::ifstream ifs(textfilename);
  CHECK_OR_RETURN(what_, ifs, false, "feature_index", 260, "open failed: ",
                  textfilename);
  forgetSeen();
  dictionary_.clear();
  unigram_templates_.clear();
  bigram_templates_.clear();
  xsize_ = 0;
  maxid_ = 0;

  char line[kLineBuffer];
  char* column[2];
  unsigned long long declared_maxid = 0;
  // Header: "key: value" lines up to the first empty line.
  for (;;) {
    CHECK_OR_RETURN(what_, ifs.getline(line, sizeof(line)), false,
                    "feature_index", 267, " format error: ", textfilename);
    if (line[0] == '\0') break;
    const size_t size = splitAll(line, "\t ", column, 2);
    CHECK_OR_RETURN(what_, size == 2, false, "feature_index", 274,
                    "format error: ", textfilename);
    if (std::strcmp(column[0], "xsize:") == 0)
      xsize_ = static_cast<uint32_t>(std::strtoul(column[1], nullptr, 10));
    else if (std::strcmp(column[0], "maxid:") == 0)
      declared_maxid = std::strtoull(column[1], nullptr, 10);
  }
  // Kept 64-bit until checked: a cast would wrap a huge count into range.
  maxid_ = static_cast<uint32_t>(std::min<unsigned long long>(
      declared_maxid, kMaxWeightCount));
  CHECK_OR_RETURN(what_, maxid_ > 0, false, "feature_index", 283,
                  "maxid is not defined: ", textfilename);
  CHECK_OR_RETURN(what_, xsize_ > 0, false, "feature_index", 285,
                  "xsize is not defined: ", textfilename);
  CHECK_OR_RETURN(what_, declared_maxid <= kMaxWeightCount, false,
                  "feature_index", 286, "maxid ", declared_maxid,
                  " passes the limit of ", kMaxWeightCount, " weights: ",
                  textfilename);
  for (;;) {
    CHECK_OR_RETURN(what_, ifs.getline(line, sizeof(line)), false,
                    "feature_index", 288, "format error: ", textfilename);
    if (line[0] == '\0') break;
    labels_.push_back(intern(line));
    CHECK_OR_RETURN(what_, labels_.size() <= kMaxLabelCount, false,
                    "feature_index", 291, "more than ", kMaxLabelCount,
                    " labels in ", textfilename);
  }
  for (;;) {
    CHECK_OR_RETURN(what_, ifs.getline(line, sizeof(line)), false,
                    "feature_index", 295, "format error: ", textfilename);
    if (line[0] == '\0') break;
    if (line[0] == 'U') unigram_templates_.push_back(line);
    else if (line[0] == 'B') bigram_templates_.push_back(line);
  }
  for (;;) {
    CHECK_OR_RETURN(what_, ifs.getline(line, sizeof(line)), false,
                    "feature_index", 308, "format error: ", textfilename);
    if (line[0] == '\0') break;
    const size_t size = splitAll(line, "\t ", column, 2);
    CHECK_OR_RETURN(what_, size == 2, false, "feature_index", 313,
                    "format error: ", textfilename);
    dictionary_.emplace(column[1],
                        std::make_pair(std::atoi(column[0]), 1u));
  }
  std::vector<double> alpha;
  while (ifs.getline(line, sizeof(line)))
    alpha.push_back(std::strtod(line, nullptr));
  CHECK_OR_RETURN(what_, !ifs.bad(), false, "feature_index", 325,
                  "read error: ", textfilename);
  CHECK_OR_RETURN(what_, alpha.size() == maxid_, false, "feature_index", 326,
                  " file is broken: ", textfilename);
  weights_ = alpha.data();
  if (prune) this->prune();
  const bool saved = save(binaryfilename, false);
  weights_ = nullptr;
  return saved;
}

}  // namespace ORVEL
