/*
 * Links the processes of an MPI job through collective calls on MPI_COMM_WORLD, so all ranks have
 * to make the same calls in the same order or some are left waiting. Each exchange adds its wall
 * time and the bytes of this process's own contribution to running totals.
 */
#include "distributed/mpi_peers.h"

#include <algorithm>
#include <climits>
#include <iostream>

namespace ORVEL {
namespace {

// A count MPI takes as an int; a larger exchange ends the job.
int mpiCount(uint64_t count, const char* what) {
  if (count > static_cast<uint64_t>(INT_MAX)) {
    std::cerr << "orvel-learn-mpi: " << what << " of " << count
              << " bytes is too large for one MPI exchange" << std::endl;
    // Aborts instead of returning an error, since other ranks may already be waiting in the
    // collective call.
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return static_cast<int>(count);
}

}  // namespace

// MPI_Init has to come first: rank and size are read here once and kept.
MpiPeers::MpiPeers() {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  rank_ = static_cast<size_t>(rank);
  size_ = static_cast<size_t>(size);
}

void MpiPeers::sum(int64_t* values, size_t count) {
  const double start = MPI_Wtime();
  // Integer sums: the same totals whatever order the reduction takes.
  MPI_Allreduce(MPI_IN_PLACE, values, mpiCount(count, "a sum"), MPI_INT64_T,
                MPI_SUM, MPI_COMM_WORLD);
  bytes_ += count * sizeof(int64_t);
  sum_seconds_ += MPI_Wtime() - start;
}

std::vector<std::string> MpiPeers::gather(const std::string& mine) {
  const double start = MPI_Wtime();
  const int size = static_cast<int>(size_);
  std::vector<int> counts(size_);
  const int own = mpiCount(mine.size(), "a share");
  // Lengths travel first, because MPI_Allgatherv needs each rank's count and offset beforehand.
  MPI_Allgather(&own, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> displs(size_);
  uint64_t total = 0;
  for (int r = 0; r < size; ++r) {
    // Shares of 3, 0 and 5 bytes start at 0, 3 and 3.
    displs[r] = mpiCount(total, "a gathering");
    total += static_cast<uint64_t>(counts[r]);
  }
  std::string all(static_cast<size_t>(mpiCount(total, "a gathering")), '\0');
  MPI_Allgatherv(mine.data(), own, MPI_BYTE, &all[0], counts.data(),
                 displs.data(), MPI_BYTE, MPI_COMM_WORLD);
  std::vector<std::string> parts(size_);
  for (int r = 0; r < size; ++r)
    parts[r].assign(all, static_cast<size_t>(displs[r]),
                    static_cast<size_t>(counts[r]));
  bytes_ += mine.size();
  gather_seconds_ += MPI_Wtime() - start;
  return parts;
}

}  // namespace ORVEL
