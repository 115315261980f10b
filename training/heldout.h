// Held-out evaluation while training: after every iteration the held-out
// sentences are tagged with the current weights, and their token error and
// (for chunk labels) chunk precision, recall and F1 are printed; the best
// iteration's weights can be kept, and training stopped once the score has
// not improved for a number of iterations.
#ifndef ORVEL_TRAINING_HELDOUT_H_
#define ORVEL_TRAINING_HELDOUT_H_

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "tagger/chunk_score.h"

namespace ORVEL {

class EncoderFeatureIndex;
class StateIn;
class StateOut;
class TaggerImpl;
class WorkerTeam;

class HeldOut {
 public:
  // patience 0: no stop on the held-out score.
  HeldOut(const char* filename, size_t patience, bool keep_best);
  ~HeldOut();
  HeldOut(const HeldOut&) = delete;
  HeldOut& operator=(const HeldOut&) = delete;

  // Reads the held-out file once the dictionary is final (after the
  // frequency cut-off) and freezes it, so the sentences use the trained
  // features and add none. Every row must have the training data's column
  // count. A label the model does not know counts as a wrong token (and
  // its chunk as missed); one line on `warnings` says how many there are.
  // False, with the reason in *error, on a file that cannot be read, a
  // wrong column count, an overlong line or no sentence at all.
  bool read(EncoderFeatureIndex* index, std::ostream& warnings,
            std::string* error);

  size_t sentences() const { return taggers_.size(); }
  bool chunked() const { return chunked_; }

  // Tags the sentences with the n weights w, on the members of `team`
  // (null: on the calling thread), and prints the held-out line of
  // iteration itr on `out`. True when the score has not improved for
  // `patience` iterations since its last improvement, so training should
  // stop; before the score first improves on the first iteration's it
  // never stops.
  bool evaluate(size_t itr, const double* w, size_t n, WorkerTeam* team,
                std::ostream& out);

  // The held-out score of the iteration evaluated last: chunk F1 where the
  // labels are chunk labels, else token accuracy; and the figures.
  double lastScore() const;
  const ChunkScore& lastFigures() const { return total_; }
  const ChunkTypes& types() const { return types_; }

  // "held-out best: iter=N f1=X" (or acc=X), with the note that its
  // weights were kept when they were.
  void printSummary(std::ostream& out) const;
  // With keep-best, replaces the n weights w by the best iteration's.
  void restoreBest(double* w, size_t n) const;
  size_t bestIteration() const { return best_itr_; }

  // The record of the best iteration so far, for a checkpoint; load()
  // refuses best weights of another count than n.
  void save(StateOut* out) const;
  bool load(StateIn* in, size_t n);

 private:
  struct Share {
    size_t first = 0;
    size_t last = 0;
    ChunkScore score;
    std::vector<unsigned short> labels;
    std::vector<ChunkTag> system;
  };
  // Sentences of member k of `members`, in runs of about equal tokens.
  void deal(size_t members);
  void tagShare(size_t member);

  std::string filename_;
  size_t patience_;
  bool keep_best_;
  EncoderFeatureIndex* index_ = nullptr;
  std::vector<TaggerImpl*> taggers_;
  // Gold chunk tags of all tokens, sentence after sentence.
  std::vector<ChunkTag> gold_;
  std::vector<size_t> gold_at_;
  // Chunk tag of each label index of the model.
  std::vector<ChunkTag> label_tags_;
  ChunkTypes types_;
  bool chunked_ = false;

  std::vector<Share> shares_;
  // Chunks of kTouchChunk weights that the held-out features address: only
  // those are converted to single precision.
  std::vector<size_t> used_chunks_;
  std::vector<float> float_weights_;
  ChunkScore total_;
  bool evaluated_ = false;
  double best_score_ = 0.0;
  size_t best_itr_ = 0;
  size_t first_itr_ = 0;  // the iteration evaluated first
  std::vector<double> best_weights_;
};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_HELDOUT_H_
