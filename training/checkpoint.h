// Checkpoints of CRF training: everything the L-BFGS run needs to go on
// from the end of an iteration (the weights, the optimiser's memory and
// line-search state, the loop's counters, the held-out record), written
// whole under a temporary name and renamed into place, so that a run
// killed at any moment leaves the last complete checkpoint.
#ifndef ORVEL_TRAINING_CHECKPOINT_H_
#define ORVEL_TRAINING_CHECKPOINT_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "support/atomic_file.h"

namespace ORVEL {

class EncoderFeatureIndex;
class HeldOut;
class LBFGS;

// The bytes of a checkpoint, in the machine's own representation: a
// checkpoint resumes on the kind of machine that wrote it.
class StateOut {
 public:
  explicit StateOut(AtomicFile* file) : file_(file) {}
  template <class T>
  void put(T value) {
    file_->put(value);
  }
  void putArray(const double* values, size_t count) {
    put(static_cast<uint64_t>(count));
    file_->write(values, count * sizeof(double));
  }

 private:
  AtomicFile* file_;
};

class StateIn {
 public:
  explicit StateIn(std::istream& is) : is_(is) {}
  template <class T>
  T get() {
    T value{};
    if (ok_ && !is_.read(reinterpret_cast<char*>(&value), sizeof(value)))
      ok_ = false;
    return value;
  }
  // An array of at most `limit` values; false (and the stream failed)
  // past it.
  template <class Vector>
  bool getArray(Vector* values, size_t limit) {
    const uint64_t count = get<uint64_t>();
    if (!ok_ || count > limit) return ok_ = false;
    values->resize(static_cast<size_t>(count));
    if (count && !is_.read(reinterpret_cast<char*>(values->data()),
                           static_cast<std::streamsize>(count *
                                                        sizeof(double))))
      ok_ = false;
    return ok_;
  }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  std::istream& is_;
  bool ok_ = true;
};

// What a checkpoint must match to be resumed: the run it came from had
// the same weights, labels, sentences, regularisation and held-out use.
struct CheckpointIdentity {
  uint64_t weights = 0;
  uint64_t labels = 0;
  uint64_t sentences = 0;
  uint64_t tokens = 0;
  uint64_t dictionary = 0;  // hash of the feature strings, ids and counts
  uint8_t orthant = 0;
  double C = 0.0;
  uint8_t heldout = 0;  // 0 none, 1 held-out, 2 held-out keeping the best

  // The first field that differs from `other`, as a message; "" if none.
  std::string mismatch(const CheckpointIdentity& other) const;
};

// The loop's own counters at the end of an iteration.
struct LoopState {
  uint64_t next_iteration = 0;
  double old_objective = 0.0;
  int32_t converge = 0;
};

constexpr char kCheckpointMagic[8] = {'O', 'R', 'V', 'E', 'L', 'C', 'K', 'P'};
constexpr uint32_t kCheckpointVersion = 1;

void writeCheckpointHeader(StateOut* out, const CheckpointIdentity& id,
                           const LoopState& loop);
// Reads and checks the header; the reason in *error when it does not
// match `expected` or is no checkpoint.
bool readCheckpointHeader(StateIn* in, const CheckpointIdentity& expected,
                          LoopState* loop, std::string* error);

// A hash of the feature strings, their ids and counts and the labels: what
// a checkpoint is checked against besides the sizes.
uint64_t dictionaryHash(const EncoderFeatureIndex& index);

// Writes the state at the end of an iteration to `file`, replacing it
// whole; the held-out record when `heldout` is given. The reason in
// *error on failure (the file there stays as it was).
bool writeCheckpoint(const std::string& file, const CheckpointIdentity& id,
                     const LoopState& loop, const LBFGS& lbfgs,
                     const double* alpha, size_t n, const HeldOut* heldout,
                     std::string* error);

// Reads a checkpoint of the run `id` into the loop state, the optimiser,
// the n weights at alpha and, when given, the held-out record (without
// one, a record in the file is passed over). Nothing is changed at alpha
// unless the whole file is sound; the reason in *error when it is not.
bool resumeCheckpoint(const std::string& file, const CheckpointIdentity& id,
                      LoopState* loop, LBFGS* lbfgs, double* alpha, size_t n,
                      HeldOut* heldout, std::string* error);

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_CHECKPOINT_H_
