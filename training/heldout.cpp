/*
 * Loads labelled sentences once, then scores them against a changing weight vector. read() must
 * succeed before the first evaluate(): it fills taggers_, the gold tags and the list of weight
 * chunks these sentences use. Each evaluate() splits the sentences among the team, converts those
 * chunks to float, lets every member tag its own share and adds up the shares' scores in total_.
 * The result updates the best-so-far record, which printSummary(), restoreBest() and the
 * checkpoint methods then work from.
 */
#include "training/heldout.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>

#include "features/encoder_feature_index.h"
#include "support/worker_team.h"
#include "tagger/tagger_impl.h"
#include "training/checkpoint.h"
#include "training/dense_lattice.h"
#include "training/encoder.h"

namespace ORVEL {

HeldOut::HeldOut(const char* filename, size_t patience, bool keep_best)
    : filename_(filename), patience_(patience), keep_best_(keep_best) {}

HeldOut::~HeldOut() {
  // taggers_ holds owning raw pointers, released to it by read(), which is why the class cannot be
  // copied.
  for (TaggerImpl* t : taggers_) delete t;
}

bool HeldOut::read(EncoderFeatureIndex* index, std::ostream& warnings,
                   std::string* error) {
  // The index is kept, not owned: tagShare() reads its feature cache and cost factor at every
  // evaluation, so it must outlive them.
  index_ = index;
  index->freeze();
  const size_t L = index->ysize();
  const size_t xsize = index->xsize();
  std::vector<std::string> labels;
  for (size_t y = 0; y < L; ++y) labels.push_back(index->yname(y));
  chunked_ = isChunkScheme(labels);
  label_tags_.assign(L + 1, ChunkTag());  // L: a label the model lacks
  // Model labels and gold labels are parsed against the same types_, so that their tags can be
  // compared.
  for (size_t y = 0; y < L; ++y)
    parseChunkLabel(labels[y].c_str(), &types_, &label_tags_[y]);

  // A directory opens as a file on some systems, and then reads as empty.
  struct stat st;
  if (::stat(filename_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "held-out file is a directory: " + filename_;
    return false;
  }
  std::ifstream in(filename_.c_str());
  if (!in) {
    *error = "cannot open held-out file: " + filename_;
    return false;
  }
  const std::string where = "held-out file " + filename_ + " line ";
  size_t line = 0;  // lines consumed before the current sentence
  size_t unknown = 0;
  std::string first_unknown;
  size_t first_unknown_line = 0;
  while (!in.fail()) {
    std::unique_ptr<TaggerImpl> t(new TaggerImpl);
    t->openForHeldOut(index);
    if (!t->readSentence(in)) {
      *error = where + std::to_string(line + t->size() + 1) +
               ": fewer columns than the training data's " +
               std::to_string(xsize + 1);
      return false;
    }
    if (t->inputFailed()) {
      *error = "read error: held-out file " + filename_;
      return false;
    }
    if (t->inputTruncated()) {
      *error = where + std::to_string(line + t->size() + 1) +
               ": line of 8192 bytes or more";
      return false;
    }
    for (size_t i = 0; i < t->size(); ++i) {
      // Rows that are too short were rejected by readSentence(); this catches those with extra
      // columns, before column xsize is read as the gold label.
      if (t->columns(i) != xsize + 1) {
        *error = where + std::to_string(line + i + 1) + ": " +
                 std::to_string(t->columns(i)) +
                 " columns, the training data has " +
                 std::to_string(xsize + 1);
        return false;
      }
      ChunkTag tag;
      parseChunkLabel(t->x(i, xsize), &types_, &tag);
      gold_.push_back(tag);
      // Known labels have indices 0 to L - 1, so L never equals a label the Viterbi search picks,
      // and the token counts as wrong.
      if (t->answer(i) == L) {
        if (unknown++ == 0) {
          first_unknown = t->x(i, xsize);
          first_unknown_line = line + i + 1;
        }
      }
    }
    line += t->size() + 1;
    if (t->empty()) continue;
    if (!t->compact()) {
      *error = "held-out file " + filename_ + ": " + t->what();
      return false;
    }
    // gold_at_ and taggers_ grow together, since tagShare() uses one index for both; empty
    // sentences are skipped before either is touched.
    gold_at_.push_back(gold_.size() - t->size());
    taggers_.push_back(t.release());
  }
  if (taggers_.empty()) {
    *error = "no sentence in held-out file: " + filename_;
    return false;
  }
  // Rounded up, so that a last, partly filled chunk has its own flag.
  std::vector<unsigned char> touches((index->size() + kTouchChunk - 1) /
                                     kTouchChunk);
  for (const TaggerImpl* t : taggers_)
    markChunks(*t, index->feature_cache(), L, &touches);
  for (size_t c = 0; c < touches.size(); ++c)
    if (touches[c]) used_chunks_.push_back(c);
  if (unknown > 0)
    warnings << "held-out file " << filename_ << ": " << unknown
             << " tokens carry a label the training data lacks (first \""
             << first_unknown << "\" at line " << first_unknown_line
             << "); they count as errors" << std::endl;
  return true;
}

void HeldOut::deal(size_t members) {
  // Sentences don't change after read(), so a split stays valid until the team size does.
  if (shares_.size() == members) return;
  shares_.assign(members, Share());
  size_t all = 0;
  for (const TaggerImpl* t : taggers_) all += t->size();
  size_t next = 0, tokens = 0;
  for (size_t k = 0; k < members; ++k) {
    Share& s = shares_[k];
    s.first = next;
    const size_t share = all * (k + 1) / members;
    // tokens runs on across members and is compared with a cumulative target, so one member's
    // overshoot is taken off the next. With sentences of 4, 7, 3 and 6 tokens and two members, the
    // first target is 10: member 0 takes 4 + 7 = 11, member 1 the remaining 9. The last member
    // takes whatever is left, and with few sentences a share can be empty.
    while (next < taggers_.size() && (k + 1 == members || tokens < share))
      tokens += taggers_[next++]->size();
    s.last = next;
  }
}

// Needs no lock: a member writes only to its own Share and its thread's lattice, and reads the
// rest.
void HeldOut::tagShare(size_t member) {
  Share& s = shares_[member];
  // Shares outlive an evaluation, so the previous iteration's counts must be cleared.
  s.score = ChunkScore();
  // One per worker thread, as in training.
  thread_local DenseLattice lattice;
  const FeatureCache& cache = index_->feature_cache();
  const size_t L = index_->ysize();
  for (size_t i = s.first; i < s.last; ++i) {
    const TaggerImpl* t = taggers_[i];
    const size_t n = t->size();
    const int* const* unigrams = cache.data() + t->feature_id();
    // The tagger's Viterbi on the weights as the model file stores them:
    // the labels the tagging tool gives for that model.
    lattice.setCosts(unigrams, unigrams + n, n, L, float_weights_.data(),
                     index_->cost_factor_);
    s.labels.resize(n);
    lattice.viterbi(s.labels.data());
    s.system.resize(n);
    size_t right = 0;
    for (size_t j = 0; j < n; ++j) {
      s.system[j] = label_tags_[s.labels[j]];
      right += s.labels[j] == t->answer(j);
    }
    s.score.add(gold_.data() + gold_at_[i], s.system.data(), n, right);
  }
}

bool HeldOut::evaluate(size_t itr, const double* w, size_t n,
                       WorkerTeam* team, std::ostream& out) {
  const size_t members = team ? team->size() : 1;
  deal(members);
  // The model file holds single-precision weights; tagging with those
  // gives the figures the tagging tool gives for that model.
  float_weights_.resize(n);
  // Member k converts an even run of the used chunks: 10 chunks among 4 members split at 0, 2, 5,
  // 7 and 10. Entries outside the used chunks stay zero and are not read.
  const std::function<void(size_t)> convert = [&](size_t k) {
    const size_t m = used_chunks_.size();
    for (size_t c = m * k / members; c < m * (k + 1) / members; ++c) {
      const size_t begin = used_chunks_[c] * kTouchChunk;
      const size_t end = std::min(n, begin + kTouchChunk);
      for (size_t i = begin; i < end; ++i)
        float_weights_[i] = static_cast<float>(w[i]);
    }
  };
  const std::function<void(size_t)> tag = [&](size_t k) { tagShare(k); };
  if (team) {
    // Two separate runs, because a member's sentences may use weights that another member
    // converts.
    team->run(convert);
    team->run(tag);
  } else {
    convert(0);
    tag(0);
  }

  total_ = ChunkScore();
  for (const Share& s : shares_) total_.add(s.score);
  out << "held-out iter=" << itr << " terr=" << 1.0 - total_.tokenAccuracy();
  if (chunked_)
    out << " prec=" << total_.overall().precision()
        << " rec=" << total_.overall().recall()
        << " f1=" << total_.overall().f1();
  out << std::endl;

  // Reads total_, so it must follow the summing of the shares.
  const double score = lastScore();
  if (!evaluated_) first_itr_ = itr;
  // Strictly greater, so a tie keeps the earlier iteration and does not restart the patience
  // count.
  if (!evaluated_ || score > best_score_) {
    evaluated_ = true;
    best_score_ = score;
    best_itr_ = itr;
    if (keep_best_) best_weights_.assign(w, w + n);
  }
  // Counted from the first improvement on the first score: the first
  // iterations of a chunk task often tag every token outside a chunk, and
  // a score that stays there for a while says nothing of the later ones.
  return patience_ > 0 && best_itr_ != first_itr_ && itr - best_itr_ >= patience_;
}

double HeldOut::lastScore() const {
  return chunked_ ? total_.overall().f1() : total_.tokenAccuracy();
}

void HeldOut::printSummary(std::ostream& out) const {
  if (!evaluated_) return;
  out << "held-out best: iter=" << best_itr_ << (chunked_ ? " f1=" : " acc=")
      << best_score_;
  if (keep_best_) out << ", the model holds its weights";
  out << std::endl;
}

void HeldOut::restoreBest(double* w, size_t n) const {
  // Without a stored copy of matching size, w keeps the weights it came with.
  if (!keep_best_ || best_weights_.size() != n) return;
  std::copy(best_weights_.begin(), best_weights_.end(), w);
}

void HeldOut::save(StateOut* out) const {
  // load() must read these fields in the same order and widths. The weight array is empty unless
  // keep-best was on.
  out->put(static_cast<uint8_t>(evaluated_));
  out->put(best_score_);
  out->put(static_cast<uint64_t>(best_itr_));
  out->putArray(best_weights_.data(), best_weights_.size());
}

bool HeldOut::load(StateIn* in, size_t n) {
  evaluated_ = in->get<uint8_t>() != 0;
  best_score_ = in->get<double>();
  best_itr_ = static_cast<size_t>(in->get<uint64_t>());
  // An empty array is accepted, as a run without keep-best writes one. On failure the fields read
  // so far have already been overwritten.
  return in->getArray(&best_weights_, n) &&
         (best_weights_.empty() || best_weights_.size() == n);
}

}  // namespace ORVEL
