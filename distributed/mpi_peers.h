// The exchanges of a training run spread over the processes of an MPI job
// (MPI_COMM_WORLD): sums of integers by MPI_Allreduce, byte strings by
// MPI_Allgatherv. Kept out of the library, which links no MPI.
#ifndef ORVEL_DISTRIBUTED_MPI_PEERS_H_
#define ORVEL_DISTRIBUTED_MPI_PEERS_H_

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "training/peers.h"

namespace ORVEL {

class MpiPeers : public TrainingPeers {
 public:
  MpiPeers();
  size_t rank() const override { return rank_; }
  size_t size() const override { return size_; }
  void sum(int64_t* values, size_t count) override;
  std::vector<std::string> gather(const std::string& mine) override;

  // Seconds spent in the sums and in the gatherings so far (waits for
  // slower processes included), and the bytes this process sent.
  double sumSeconds() const { return sum_seconds_; }
  double gatherSeconds() const { return gather_seconds_; }
  uint64_t bytesSent() const { return bytes_; }

 private:
  size_t rank_ = 0;
  size_t size_ = 1;
  double sum_seconds_ = 0.0;
  double gather_seconds_ = 0.0;
  uint64_t bytes_ = 0;
};

}  // namespace ORVEL

#endif  // ORVEL_DISTRIBUTED_MPI_PEERS_H_
