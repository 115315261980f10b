// orvel-learn on the processes of an MPI job: the learner's command line,
// each process training on its share of the sentences, rank 0 printing
// the progress and writing the model. A separate program so that the
// plain learner (and the library) link no MPI.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "distributed/mpi_peers.h"
#include "training/encoder.h"

namespace {

// With ORVEL_MPI_REPORT set, one line per rank on standard error: the
// time its sums (the gradients, every iteration) and its gatherings (the
// dictionary once, the sentences' objectives every iteration) took, waits
// for slower ranks included, the bytes it sent and the run's wall time.
void report(const ORVEL::MpiPeers& peers, double wall) {
  const char* wanted = std::getenv("ORVEL_MPI_REPORT");
  if (!wanted || !*wanted) return;
  double mine[4] = {peers.sumSeconds(), peers.gatherSeconds(),
                    static_cast<double>(peers.bytesSent()), wall};
  std::vector<double> all(peers.size() * 4);
  MPI_Gather(mine, 4, MPI_DOUBLE, all.data(), 4, MPI_DOUBLE, 0,
             MPI_COMM_WORLD);
  if (peers.rank() != 0) return;
  for (size_t r = 0; r < peers.size(); ++r) {
    const double* v = all.data() + 4 * r;
    std::fprintf(stderr,
                 "rank %zu of %zu: sums %.3f s, gatherings %.3f s, %.1f MB "
                 "sent, wall %.3f s\n",
                 r, peers.size(), v[0], v[1], v[2] / 1e6, v[3]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const double start = MPI_Wtime();
  ORVEL::MpiPeers peers;
  // Rank 0 speaks for the job, as the one-process learner would; the
  // others keep their messages for a failure.
  std::ostream silent(nullptr);
  std::ostringstream errors;
  ORVEL::TrainingMonitor monitor;
  if (peers.rank() != 0) {
    monitor.out = &silent;
    monitor.err = &errors;
  }
  int status = -1;
  try {
    status = ORVEL::runLearner(argc, argv, &peers, &monitor);
  } catch (const std::bad_alloc&) {
    (peers.rank() == 0 ? std::cerr : errors) << "out of memory" << std::endl;
  }
  if (status != 0) {
    std::string reason = errors.str();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    if (peers.rank() == 0) reason = "training failed (the reason above)";
    std::cerr << "orvel-learn-mpi: rank " << peers.rank() << " of "
              << peers.size() << ": " << reason << std::endl;
    // The other ranks may wait in an exchange: end the whole job. No model
    // is written, since only rank 0 writes one, at the very end.
    if (peers.size() > 1) MPI_Abort(MPI_COMM_WORLD, 1);
    MPI_Finalize();
    return 1;
  }
  report(peers, MPI_Wtime() - start);
  MPI_Finalize();
  return 0;
}
