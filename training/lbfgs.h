// Limited-memory quasi-Newton minimiser of the CRF training objective:
// L-BFGS (Nocedal 1980; Liu and Nocedal 1989) with the line search of Moré
// and Thuente (1994) and orthant-wise L1 handling (Andrew and Gao 2007).
#ifndef ORVEL_TRAINING_LBFGS_H_
#define ORVEL_TRAINING_LBFGS_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "support/huge_pages.h"

namespace ORVEL {

class StateIn;
class StateOut;
class WorkerTeam;

// Minimises a function of n doubles by reverse communication: the caller
// evaluates f and its gradient g at x, passes them to optimize(), and
// optimize() moves x in place to the next point it wants evaluated.
// Not thread-safe; one object serves one minimisation.
class LBFGS {
 public:
  LBFGS();
  virtual ~LBFGS();
  LBFGS(const LBFGS&) = delete;
  LBFGS& operator=(const LBFGS&) = delete;

  // Takes f and g (n values, only read) at x (n values, moved in place).
  // With `orthant` set the objective carries the L1 term sum |x_i| / C,
  // included in f but not in g; the run is then orthant-wise (its trial
  // points never cross an orthant) and its tests use the pseudo-gradient.
  // Returns 1 when f and g are wanted at the new x, 0 on convergence (the
  // object is then cleared) and -1 on failure, after printing a message on
  // standard error. The first call, or the first after clear(), fixes n and
  // starts afresh; later calls must pass the same n.
  int optimize(size_t size, double* x, double f, const double* g,
               bool orthant, double C);

  // Runs the vector sweeps on `team` (null: on the calling thread); the
  // results are the same either way. The team must outlive the calls.
  void setTeam(WorkerTeam* team);

  // Forgets the run: all fields back to zero, stores emptied, line-search
  // state discarded.
  void clear();

  // The whole state between two calls of optimize(), for a checkpoint; a
  // loaded state goes on as the saved one would have. load() refuses a
  // state of another size or kind (false, the object cleared).
  void save(StateOut* out) const;
  bool load(StateIn* in, size_t size, bool orthant);

 private:
  struct LineSearch;

  // The smooth run: L-BFGS with the Moré-Thuente line search.
  void core(size_t n, double* x, double f, const double* g);
  // `gs` is g · s, taken by the caller in one of its sweeps.
  void mcsrch(size_t n, double* x, double f, const double* s, double* wa,
              double gs);
  // The run with the L1 term: orthant-wise L-BFGS with backtracking.
  void orthantCore(size_t n, double* x, double f, const double* g,
                   double C);
  // x ← the search's start point plus stp · d, projected onto its orthant.
  void orthantTrial(size_t n, double* x, const double* d);

  WorkerTeam* team_;
  int iflag;   // 0 start afresh, 1 evaluation pending, -1 failed
  int iter;    // quasi-Newton iterations begun since the start
  int point;   // slot that receives the next correction pair
  int npt;     // point * n when the last pair was stored
  int info;    // line-search status
  int nfev;    // evaluations in the current line search
  int ispt;    // offset of the step store in w
  int iypt;    // offset of the gradient-difference store in w
  double stp;   // current step length
  double stp1;  // step length of the first line search
  int pairs_;     // correction pairs kept by the orthant-wise run
  double scale_;  // yᵀs / yᵀy of its newest pair
  // The orthant-wise run's search start point (empty in the smooth run).
  std::vector<double, HugePageAllocator<double> > diag;
  std::vector<double, HugePageAllocator<double> > w;
  std::unique_ptr<LineSearch> lsearch_;  // made on first use
  // Block sums of the sweeps, kept to spare an allocation per sweep.
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
  Scratch& scratch();

};

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_LBFGS_H_
