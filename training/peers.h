// What a training run needs from the other processes when it is spread
// over several (a share of the sentences each), and the options of a run
// beyond the learner's established ones. The library itself carries no
// transport: a program that runs on several processes supplies the
// exchanges (distributed/ does, on MPI).
#ifndef ORVEL_TRAINING_PEERS_H_
#define ORVEL_TRAINING_PEERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ORVEL {

// The processes of one run, numbered 0 .. size() - 1. Every process calls
// each exchange at the same point of the run with the same counts; the
// results are the same on all of them. An exchange that fails ends the
// whole run (it does not return).
class TrainingPeers {
 public:
  virtual ~TrainingPeers() {}
  virtual size_t rank() const = 0;
  virtual size_t size() const = 0;
  // Replaces values[0 .. count) by their sums over all processes.
  virtual void sum(int64_t* values, size_t count) = 0;
  // Every process's `mine`, in rank order.
  virtual std::vector<std::string> gather(const std::string& mine) = 0;
};

// How the processes share the training file.
enum class DataShare {
  kInterleaved,  // one file for all: process r keeps sentences i, i % R == r
  kOwnFile,      // a file each: the run is over their concatenation
};

// Periodic checkpoints of CRF training, and the one a run resumes from.
struct CheckpointOptions {
  std::string file;    // empty: none written
  size_t every = 1;    // iterations between two
  std::string resume;  // empty: a fresh start
};

struct TrainingRun {
  TrainingPeers* peers = nullptr;  // null: this process alone
  DataShare share = DataShare::kInterleaved;
  CheckpointOptions checkpoint;
};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_PEERS_H_
