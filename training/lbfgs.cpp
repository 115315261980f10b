// L-BFGS with the Moré-Thuente line search and orthant-wise L1 handling.
//
// The direction comes from the limited-memory BFGS two-loop recursion over
// the last five correction pairs (Nocedal 1980; Liu and Nocedal 1989): two
// passes over n values per pair, so the cost of an iteration does not grow
// with the number of iterations, and 11n + 10 doubles of storage in all.
//
// The step length is found by the line search of Moré and Thuente (1994),
// `mcsrch` with its safeguarded cubic/quadratic step update `mcstep`. It
// keeps an interval of uncertainty around a step satisfying the sufficient
// decrease and curvature conditions and works on a modified function in its
// first stage, until a step with decrease is found.
//
// With an L1 term the objective has no gradient at zero weights; such runs
// take the orthant-wise method of Andrew and Gao (2007) instead, described
// at orthantCore() below.
//
// Everything runs by reverse communication: optimize() returns whenever it
// needs f and g at a new x, and the line search keeps its state in the
// object between calls.
//
// With millions of weights an iteration is bound by memory traffic and by
// the dot products. So the vector operations are fused into as few sweeps
// as the data dependences allow, each sweep carrying the one dot product
// that needs its result: one sweep at the end of an evaluation takes every
// sum that depends only on x, g and the stored vectors (the line-search
// derivative, both norms, yᵀs, yᵀy and the first loop's first product),
// then one sweep per stage of the two-loop recursion, the pair store of the
// accepted step folded into the first and the line search's start folded
// into the last. Each sweep is split into fixed blocks of entries that the
// members of a worker team share; a sum is taken per block in entry order
// and the block sums are added in block order, so the results do not
// depend on the team, and for up to one block they are those of the plain
// loops.
#include "training/lbfgs.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "support/worker_team.h"
#include "training/checkpoint.h"

namespace ORVEL {

namespace {

const int kMemory = 5;           // correction pairs kept
const double kEps = 1e-7;        // convergence: |g| / max(1, |x|)
const double kFtol = 1e-4;       // sufficient decrease
const double kGtol = 0.9;        // curvature condition
const double kXtol = 1e-16;      // smallest relative interval width
const double kStpmin = 1e-20;
const double kStpmax = 1e20;
const int kMaxfev = 20;          // evaluations per line search
const double kXtrapf = 4.0;      // extrapolation before bracketing
const double kP5 = 0.5;
const double kP66 = 0.66;

double dot(size_t begin, size_t end, const double* a, const double* b) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += a[i] * b[i];
  return sum;
}

double sign(double z) { return z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0); }

double max3(double a, double b, double c) {
  return std::max(a, std::max(b, c));
}

// Sums taken at an evaluation that may end the line search. With s the
// direction scaled by the step and y = g − g0 (g0 the gradient at the
// search's start, held in `start`): g·d, g·g, x·x, y·s, y·y and s·(−g).
struct EvaluationSums {
  double gd = 0.0, gg = 0.0, xx = 0.0, ys = 0.0, yy = 0.0, first = 0.0;
  EvaluationSums& operator+=(const EvaluationSums& o) {
    gd += o.gd;
    gg += o.gg;
    xx += o.xx;
    ys += o.ys;
    yy += o.yy;
    first += o.first;
    return *this;
  }
};

EvaluationSums evaluationSums(size_t begin, size_t end, const double* x, const double* g,
                              const double* d, const double* start,
                              double stp) {
  EvaluationSums r;
  for (size_t i = begin; i < end; ++i) {
    const double s = d[i] * stp;
    const double y = g[i] - start[i];
    r.gd += g[i] * d[i];
    r.gg += g[i] * g[i];
    r.xx += x[i] * x[i];
    r.ys += y * s;
    r.yy += y * y;
    r.first += s * -g[i];
  }
  return r;
}

// The accepted step's pair store and the first loop's first update in one
// sweep: d ← stp·d, y ← g − work, work ← −g − a·y. Returns next · work, or
// with `last` (a single pair) (work × scale) · y after scaling work.
double storePair(size_t begin, size_t end, double* d, double stp, double* y, const double* g,
                 double* work, double a, const double* next, bool last,
                 double scale) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    d[i] *= stp;
    y[i] = g[i] - work[i];
    double v = -g[i];
    v -= a * y[i];
    if (last) {
      v *= scale;
      sum += y[i] * v;
    } else {
      sum += next[i] * v;
    }
    work[i] = v;
  }
  return sum;
}

// A later step of the first loop: work ← work − a·y, then next · work; the
// last one scales work first and returns nextY · work.
double firstLoopStep(size_t begin, size_t end, double* work, double a, const double* y,
                     const double* next, bool last, double scale) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    double v = work[i];
    v -= a * y[i];
    if (last) v *= scale;
    sum += next[i] * v;
    work[i] = v;
  }
  return sum;
}

// A step of the second loop before the last: work ← work + a·s, then
// next · work.
double secondLoopStep(size_t begin, size_t end, double* work, double a, const double* s,
                      const double* next) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    double v = work[i];
    v += a * s[i];
    sum += next[i] * v;
    work[i] = v;
  }
  return sum;
}

// The second loop's last step and the line search's start: work ← work +
// a·s, the direction ← work, work ← g (for the next difference); returns
// g · direction.
double lastSecondLoopStep(size_t begin, size_t end, double* work, double a, const double* s,
                          double* d, const double* g) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    double v = work[i];
    v += a * s[i];
    d[i] = v;
    work[i] = g[i];
    sum += g[i] * v;
  }
  return sum;
}

// The vectors are swept in blocks of kBlock entries, shared out among the
// team's members; a sum is taken over each block from zero and the block
// sums are added in block order. The result depends neither on the
// number of members nor on their timing, and for a vector of one block it
// is the plain sum.
const size_t kBlock = 4096;

struct Sum {
  double value = 0.0;
  Sum& operator+=(const Sum& o) {
    value += o.value;
    return *this;
  }
};

template <class Body>
void forBlocks(WorkerTeam* team, size_t n, const Body& body) {
  const size_t blocks = (n + kBlock - 1) / kBlock;
  auto share = [&](size_t member, size_t members) {
    const size_t last = blocks * (member + 1) / members;
    for (size_t b = blocks * member / members; b < last; ++b)
      body(b, b * kBlock, std::min(n, (b + 1) * kBlock));
  };
  if (!team || blocks < 2) {
    share(0, 1);
    return;
  }
  const size_t members = team->size();
  team->run([&](size_t member) { share(member, members); });
}

template <class Sums, class Body>
Sums blockSums(WorkerTeam* team, size_t n, std::vector<Sums>* parts,
               const Body& body) {
  parts->assign((n + kBlock - 1) / kBlock, Sums());
  forBlocks(team, n, [&](size_t b, size_t begin, size_t end) {
    (*parts)[b] = body(begin, end);
  });
  Sums total;
  for (const Sums& part : *parts) total += part;
  return total;
}

template <class Body>
double blockSum(WorkerTeam* team, size_t n, std::vector<Sum>* parts,
                const Body& body) {
  return blockSums(team, n, parts, [&](size_t begin, size_t end) {
           Sum s;
           s.value = body(begin, end);
           return s;
         }).value;
}

// One safeguarded step of the Moré-Thuente update. (stx, fx, dx) is the
// best step so far, (sty, fy, dy) the other end of the interval, (stp, fp,
// dp) the trial; the interval and the next trial step are updated in place.
void mcstep(double& stx, double& fx, double& dx, double& sty, double& fy,
            double& dy, double& stp, double fp, double dp, bool& brackt,
            double stmin, double stmax, int& infoc) {
  infoc = 0;
  if (brackt && (stp <= std::min(stx, sty) || stp >= std::max(stx, sty) ||
                 dx * (stp - stx) >= 0.0 || stmax < stmin)) {
    return;
  }

  const double sgnd = dp * (dx / std::fabs(dx));
  bool bound;
  double stpf;

  if (fp > fx) {
    // Higher value: the minimum is bracketed; take the cubic step when it is
    // closer to stx, else the mean of cubic and quadratic.
    infoc = 1;
    bound = true;
    const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
    const double s = max3(std::fabs(theta), std::fabs(dx), std::fabs(dp));
    double gamma =
        s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
    if (stp < stx) gamma = -gamma;
    const double p = (gamma - dx) + theta;
    const double q = ((gamma - dx) + gamma) + dp;
    const double r = p / q;
    const double stpc = stx + r * (stp - stx);
    const double stpq =
        stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx);
    if (std::fabs(stpc - stx) < std::fabs(stpq - stx)) {
      stpf = stpc;
    } else {
      stpf = stpc + (stpq - stpc) / 2.0;
    }
    brackt = true;
  } else if (sgnd < 0.0) {
    // Derivatives of opposite sign: bracketed; take the step farther from
    // stp of the cubic and the secant step.
    infoc = 2;
    bound = false;
    const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
    const double s = max3(std::fabs(theta), std::fabs(dx), std::fabs(dp));
    double gamma =
        s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
    if (stp > stx) gamma = -gamma;
    const double p = (gamma - dp) + theta;
    const double q = ((gamma - dp) + gamma) + dx;
    const double r = p / q;
    const double stpc = stp + r * (stx - stp);
    const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
    if (std::fabs(stpc - stp) > std::fabs(stpq - stp)) {
      stpf = stpc;
    } else {
      stpf = stpq;
    }
    brackt = true;
  } else if (std::fabs(dp) < std::fabs(dx)) {
    // Same sign, derivative shrinking: the cubic may not have a minimiser
    // in the right direction, in which case the step goes to the bound.
    infoc = 3;
    bound = true;
    const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
    const double s = max3(std::fabs(theta), std::fabs(dx), std::fabs(dp));
    const double disc = (theta / s) * (theta / s) - (dx / s) * (dp / s);
    double gamma = s * std::sqrt(std::max(0.0, disc));
    if (stp > stx) gamma = -gamma;
    const double p = (gamma - dp) + theta;
    const double q = (gamma + (dx - dp)) + gamma;
    const double r = p / q;
    double stpc;
    if (r < 0.0 && gamma != 0.0) {
      stpc = stp + r * (stx - stp);
    } else if (stp > stx) {
      stpc = stmax;
    } else {
      stpc = stmin;
    }
    const double stpq = stp + (dp / (dp - dx)) * (stx - stp);
    if (brackt) {
      stpf = std::fabs(stp - stpc) < std::fabs(stp - stpq) ? stpc : stpq;
    } else {
      stpf = std::fabs(stp - stpc) > std::fabs(stp - stpq) ? stpc : stpq;
    }
  } else {
    // Same sign, derivative not shrinking: cubic through stp and sty when
    // bracketed, else extrapolate to the bound.
    infoc = 4;
    bound = false;
    if (brackt) {
      const double theta = 3.0 * (fp - fy) / (sty - stp) + dy + dp;
      const double s = max3(std::fabs(theta), std::fabs(dy), std::fabs(dp));
      double gamma =
          s * std::sqrt((theta / s) * (theta / s) - (dy / s) * (dp / s));
      if (stp > sty) gamma = -gamma;
      const double p = (gamma - dp) + theta;
      const double q = ((gamma - dp) + gamma) + dy;
      const double r = p / q;
      stpf = stp + r * (sty - stp);
    } else {
      stpf = stp > stx ? stmax : stmin;
    }
  }

  if (fp > fx) {
    sty = stp;
    fy = fp;
    dy = dp;
  } else {
    if (sgnd < 0.0) {
      sty = stx;
      fy = fx;
      dy = dx;
    }
    stx = stp;
    fx = fp;
    dx = dp;
  }

  stpf = std::min(stmax, stpf);
  stpf = std::max(stmin, stpf);
  stp = stpf;
  if (brackt && bound) {
    // Force enough shrinkage of the interval towards the best step.
    const double v = stx + kP66 * (sty - stx);
    stp = sty > stx ? std::min(v, stp) : std::max(v, stp);
  }
}

}  // namespace

struct LBFGS::LineSearch {
  int infoc = 0;
  bool stage1 = false;
  bool brackt = false;
  double finit = 0.0;
  double dginit = 0.0;
  double dgtest = 0.0;
  double width = 0.0;
  double width1 = 0.0;
  double stx = 0.0;
  double fx = 0.0;
  double dgx = 0.0;
  double sty = 0.0;
  double fy = 0.0;
  double dgy = 0.0;
  double stmin = 0.0;
  double stmax = 0.0;
};

LBFGS::LBFGS()
    : team_(nullptr), iflag(0), iter(0), point(0), npt(0), info(0), nfev(0), ispt(0),
      iypt(0), stp(0.0), stp1(0.0), pairs_(0), scale_(0.0) {}

LBFGS::~LBFGS() { clear(); }

struct LBFGS::Scratch {
  std::vector<Sum> sums;
  std::vector<EvaluationSums> evaluation;
};

LBFGS::Scratch& LBFGS::scratch() {
  if (!scratch_.get()) scratch_.reset(new Scratch);
  return *scratch_;
}

void LBFGS::setTeam(WorkerTeam* team) { team_ = team; }

void LBFGS::clear() {
  iflag = iter = point = npt = info = nfev = ispt = iypt = 0;
  stp = stp1 = 0.0;
  pairs_ = 0;
  scale_ = 0.0;
  diag.clear();
  w.clear();
  lsearch_.reset();
}

void LBFGS::save(StateOut* out) const {
  for (int v : {iflag, iter, point, npt, info, nfev, ispt, iypt, pairs_})
    out->put(static_cast<int64_t>(v));
  for (double v : {stp, stp1, scale_}) out->put(v);
  out->putArray(diag.data(), diag.size());
  out->putArray(w.data(), w.size());
  out->put(static_cast<uint8_t>(lsearch_.get() != nullptr));
  if (const LineSearch* ls = lsearch_.get()) {
    out->put(static_cast<int64_t>(ls->infoc));
    out->put(static_cast<uint8_t>(ls->stage1));
    out->put(static_cast<uint8_t>(ls->brackt));
    for (double v : {ls->finit, ls->dginit, ls->dgtest, ls->width,
                     ls->width1, ls->stx, ls->fx, ls->dgx, ls->sty, ls->fy,
                     ls->dgy, ls->stmin, ls->stmax})
      out->put(v);
  }
}

bool LBFGS::load(StateIn* in, size_t size, bool orthant) {
  clear();
  for (int* v : {&iflag, &iter, &point, &npt, &info, &nfev, &ispt, &iypt,
                 &pairs_})
    *v = static_cast<int>(in->get<int64_t>());
  for (double* v : {&stp, &stp1, &scale_}) *v = in->get<double>();
  const size_t store = size * 11 + 10;
  if (!in->getArray(&diag, size) || !in->getArray(&w, store) ||
      (!w.empty() && w.size() != store) ||
      diag.size() != (orthant && !w.empty() ? size : 0)) {
    clear();
    return false;
  }
  if (in->get<uint8_t>()) {
    lsearch_.reset(new LineSearch);
    LineSearch& ls = *lsearch_;
    ls.infoc = static_cast<int>(in->get<int64_t>());
    ls.stage1 = in->get<uint8_t>() != 0;
    ls.brackt = in->get<uint8_t>() != 0;
    for (double* v : {&ls.finit, &ls.dginit, &ls.dgtest, &ls.width,
                      &ls.width1, &ls.stx, &ls.fx, &ls.dgx, &ls.sty, &ls.fy,
                      &ls.dgy, &ls.stmin, &ls.stmax})
      *v = in->get<double>();
  }
  if (!in->ok()) {
    clear();
    return false;
  }
  return true;
}

int LBFGS::optimize(size_t size, double* x, double f, const double* g,
                    bool orthant, double C) {
  if (!w.empty() && size * 11 + 10 != w.size()) {
    std::cerr << "size of array is different" << '\n';
    return -1;
  }
  if (w.empty()) {
    iflag = 0;
    w.assign(size * 11 + 10, 0.0);
    // The smooth run keeps its search's start point in a free pair slot.
    if (orthant) diag.assign(size, 0.0);
  }

  if (orthant) {
    orthantCore(size, x, f, g, C);
  } else {
    core(size, x, f, g);
  }

  if (iflag < 0) {
    std::cerr << "routine stops with unexpected error" << '\n';
    return -1;
  }
  if (iflag == 0) {
    clear();
    return 0;
  }
  return 1;
}

void LBFGS::core(size_t n, double* x, double f, const double* g) {
  // A failed run stays failed: there is no line search to resume.
  if (iflag != 0 && iflag != 1) return;

  double* const work = w.data();
  double* const rho = work + n;
  double* const alpha = work + n + kMemory;

  bool resume = iflag == 1;
  if (!resume) {
    point = 0;
    ispt = static_cast<int>(n) + 10;
    iypt = ispt + kMemory * static_cast<int>(n);
    // The first direction is −g times the unit diagonal.
    double* const s0 = work + ispt;
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) s0[i] = -g[i];
    });
    stp1 = 1.0 / std::sqrt(blockSum(team_, n, &scratch().sums,
                                    [&](size_t begin, size_t end) {
                                      return dot(begin, end, g, g);
                                    }));
  }

  double* const steps = work + ispt;
  double* const diffs = work + iypt;
  EvaluationSums sums;
  // g · direction for a search that starts.
  double gd = 0.0;

  for (;;) {
    if (!resume) {
      ++iter;
      info = 0;
      double* const dir = steps + static_cast<size_t>(point) * n;
      if (iter != 1) {
        // The pair of the accepted step goes into the slot before `point`;
        // its vectors are written by the first sweep below.
        const int last = point == 0 ? kMemory - 1 : point - 1;
        double* const s_last = steps + static_cast<size_t>(last) * n;
        double* const y_last = diffs + static_cast<size_t>(last) * n;
        const double scale = sums.ys / sums.yy;
        rho[last] = 1.0 / sums.ys;

        const int bound = std::min(iter - 1, kMemory);
        // Slots in the order the first loop visits them, newest first.
        int order[kMemory];
        int k = point;
        for (int j = 0; j < bound; ++j) {
          k = k == 0 ? kMemory - 1 : k - 1;
          order[j] = k;
        }
        auto s_at = [&](int slot) {
          return steps + static_cast<size_t>(slot) * n;
        };
        auto y_at = [&](int slot) {
          return diffs + static_cast<size_t>(slot) * n;
        };

        // First loop; its first product, s · (−g), came with the sums.
        alpha[last] = rho[last] * sums.first;
        const double* const first_next = bound > 1 ? s_at(order[1]) : nullptr;
        const double a_last = alpha[last];
        double product = blockSum(
            team_, n, &scratch().sums, [&](size_t begin, size_t end) {
              return storePair(begin, end, s_last, stp, y_last, g, work,
                               a_last, first_next, bound == 1, scale);
            });
        for (int j = 1; j < bound; ++j) {
          const int slot = order[j];
          alpha[slot] = rho[slot] * product;
          const bool final_step = j + 1 == bound;
          const double a = alpha[slot];
          const double* const y = y_at(slot);
          const double* const next =
              final_step ? y_at(slot) : s_at(order[j + 1]);
          product = blockSum(team_, n, &scratch().sums, [&](size_t begin, size_t end) {
            return firstLoopStep(begin, end, work, a, y, next, final_step,
                                 scale);
          });
        }
        // Second loop, oldest pair first; `product` is y · work for it.
        for (int j = bound; j-- > 0;) {
          const int slot = order[j];
          const double beta = rho[slot] * product;
          const double a = alpha[slot] - beta;
          const double* const s = s_at(slot);
          if (j > 0) {
            const double* const next = y_at(order[j - 1]);
            product =
                blockSum(team_, n, &scratch().sums, [&](size_t begin, size_t end) {
                  return secondLoopStep(begin, end, work, a, s, next);
                });
          } else {
            gd = blockSum(team_, n, &scratch().sums, [&](size_t begin, size_t end) {
              return lastSecondLoopStep(begin, end, work, a, s, dir, g);
            });
          }
        }
      } else {
        gd = blockSum(team_, n, &scratch().sums, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) work[i] = g[i];
          return dot(begin, end, g, dir);
        });
      }
      nfev = 0;
      stp = iter == 1 ? stp1 : 1.0;
    } else {
      const double* const dir = steps + static_cast<size_t>(point) * n;
      const double step = stp;
      sums = blockSums(team_, n, &scratch().evaluation,
                       [&](size_t begin, size_t end) {
                         return evaluationSums(begin, end, x, g, dir, work,
                                               step);
                       });
      gd = sums.gd;
    }
    resume = false;

    double* const dir = steps + static_cast<size_t>(point) * n;
    // Past the first direction the diagonal is the uniform scale yᵀs / yᵀy,
    // applied as a number, so no vector holds it. The gradient-difference
    // slot that the accepted step's pair will fill was last read by the
    // first loop: until then it holds the search's start point.
    mcsrch(n, x, f, dir, diffs + static_cast<size_t>(point) * n, gd);
    if (info == -1) {
      iflag = 1;
      return;
    }
    if (info != 1) {
      std::cerr << "The line search routine mcsrch failed: error code:" << info
                << '\n';
      iflag = -1;
      return;
    }

    // The step and the gradient difference are stored by the next
    // iteration's first sweep; a converged run needs neither.
    npt = point * static_cast<int>(n);
    point = point == kMemory - 1 ? 0 : point + 1;

    const double gnorm = std::sqrt(sums.gg);
    const double xnorm = std::max(1.0, std::sqrt(sums.xx));
    if (gnorm / xnorm <= kEps) {
      iflag = 0;
      return;
    }
  }
}

void LBFGS::mcsrch(size_t n, double* x, double f, const double* s,
                   double* wa, double gs) {
  if (!lsearch_.get()) lsearch_.reset(new LineSearch);
  LineSearch& ls = *lsearch_;

  const bool fresh = info != -1;
  if (fresh) {
    ls.infoc = 1;
    if (n == 0 || stp <= 0.0) return;
    ls.dginit = gs;
    if (ls.dginit >= 0.0) return;

    ls.brackt = false;
    ls.stage1 = true;
    nfev = 0;
    ls.finit = f;
    ls.dgtest = kFtol * ls.dginit;
    ls.width = kStpmax;
    ls.width1 = kStpmax * 2.0;
    ls.stx = 0.0;
    ls.fx = ls.finit;
    ls.dgx = ls.dginit;
    ls.sty = 0.0;
    ls.fy = ls.finit;
    ls.dgy = ls.dginit;
  } else {
    info = 0;
    ++nfev;
    const double dg = gs;
    const double ftest1 = ls.finit + stp * ls.dgtest;

    if (ls.brackt && (stp <= ls.stmin || stp >= ls.stmax || ls.infoc == 0)) {
      info = 6;
    }
    if (stp == kStpmax && f <= ftest1 && dg <= ls.dgtest) info = 5;
    if (stp == kStpmin && (f > ftest1 || dg >= ls.dgtest)) info = 4;
    if (nfev >= kMaxfev) info = 3;
    if (ls.brackt && ls.stmax - ls.stmin <= kXtol * ls.stmax) info = 2;
    if (f <= ftest1 && std::fabs(dg) <= kGtol * (-ls.dginit)) info = 1;
    if (info != 0) return;

    if (ls.stage1 && f <= ftest1 && dg >= std::min(kFtol, kGtol) * ls.dginit) {
      ls.stage1 = false;
    }

    if (ls.stage1 && f <= ls.fx && f > ftest1) {
      // Until a step with sufficient decrease is found, work on the function
      // shifted by the decrease line, whose minimiser the update can find.
      const double fm = f - stp * ls.dgtest;
      double fxm = ls.fx - ls.stx * ls.dgtest;
      double fym = ls.fy - ls.sty * ls.dgtest;
      const double dgm = dg - ls.dgtest;
      double dgxm = ls.dgx - ls.dgtest;
      double dgym = ls.dgy - ls.dgtest;
      mcstep(ls.stx, fxm, dgxm, ls.sty, fym, dgym, stp, fm, dgm, ls.brackt,
             ls.stmin, ls.stmax, ls.infoc);
      ls.fx = fxm + ls.stx * ls.dgtest;
      ls.fy = fym + ls.sty * ls.dgtest;
      ls.dgx = dgxm + ls.dgtest;
      ls.dgy = dgym + ls.dgtest;
    } else {
      mcstep(ls.stx, ls.fx, ls.dgx, ls.sty, ls.fy, ls.dgy, stp, f, dg,
             ls.brackt, ls.stmin, ls.stmax, ls.infoc);
    }

    if (ls.brackt) {
      // Bisect when the interval has not shrunk enough over two steps.
      if (std::fabs(ls.sty - ls.stx) >= kP66 * ls.width1) {
        stp = ls.stx + kP5 * (ls.sty - ls.stx);
      }
      ls.width1 = ls.width;
      ls.width = std::fabs(ls.sty - ls.stx);
    }
  }

  // Next trial step.
  if (ls.brackt) {
    ls.stmin = std::min(ls.stx, ls.sty);
    ls.stmax = std::max(ls.stx, ls.sty);
  } else {
    ls.stmin = ls.stx;
    ls.stmax = stp + kXtrapf * (stp - ls.stx);
  }
  stp = std::max(stp, kStpmin);
  stp = std::min(stp, kStpmax);
  // Without further progress possible, fall back to the best step so far.
  if (ls.brackt &&
      (stp <= ls.stmin || stp >= ls.stmax || nfev >= kMaxfev - 1 ||
       ls.infoc == 0 || ls.stmax - ls.stmin <= kXtol * ls.stmax)) {
    stp = ls.stx;
  }

  const double step = stp;
  // A new search keeps its start point in wa as it takes the first step.
  if (fresh) {
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const double x0 = x[i];
        wa[i] = x0;
        x[i] = x0 + step * s[i];
      }
    });
  } else {
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) x[i] = wa[i] + step * s[i];
    });
  }
  info = -1;
}

// Orthant-wise limited-memory quasi-Newton (OWL-QN), after Andrew and Gao
// (2007), "Scalable training of L1-regularized log-linear models".
//
// The objective is a smooth loss plus sum |x_i| / C, handed in as f, with
// g the loss gradient alone. Where the L1 term has no derivative, the
// pseudo-gradient of the whole objective (the one-sided derivative that
// points downhill, or 0 when neither does) stands in for the gradient, and
// it drives everything that needs the objective's slope:
//   - the direction is the two-loop recursion applied to the
//     pseudo-gradient, with every entry that disagrees in sign with the
//     negative pseudo-gradient set to 0;
//   - each trial point is projected onto the orthant of the start point (for
//     a zero weight, the orthant the negative pseudo-gradient points into):
//     a coordinate that would cross zero stops at zero, which is where the
//     exact zeros of an L1 model come from;
//   - the line search backtracks, halving the step from 1 (from
//     1 / |pseudo-gradient| on the first iteration) until the whole
//     objective decreases by ftol times the pseudo-gradient's slope along
//     the projected step;
//   - convergence is |pseudo-gradient| / max(1, |x|) <= eps.
// The correction pairs keep s, the projected step taken, and y, the
// difference of the loss gradients: the L1 term is piecewise linear, so it
// adds no curvature within an orthant. A pair with yᵀs <= 0 is not kept,
// and with a full memory it costs the oldest pair its slot.
//
// Storage is that of the smooth run and one vector more: during a search
// `diag` holds the start point and the work vector its loss gradient, and step slot `point`
// holds the direction until the accepted step replaces it.
namespace {

// The pseudo-gradient entry of the loss gradient g plus |x| times l1.
double pseudoGradient(double x, double g, double l1) {
  if (x > 0.0) return g + l1;
  if (x < 0.0) return g - l1;
  if (g + l1 < 0.0) return g + l1;
  if (g - l1 > 0.0) return g - l1;
  return 0.0;
}

}  // namespace

void LBFGS::orthantTrial(size_t n, double* x, const double* d) {
  const double* const x0 = diag.data();
  const double step = stp;
  forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      // Zero starts move only along the sign the direction was given.
      const double xi = x0[i] + step * d[i];
      x[i] = x0[i] != 0.0 && sign(xi) != sign(x0[i]) ? 0.0 : xi;
    }
  });
}

void LBFGS::orthantCore(size_t n, double* x, double f, const double* g,
                        double C) {
  if (iflag != 0 && iflag != 1) return;
  if (!lsearch_.get()) lsearch_.reset(new LineSearch);
  LineSearch& ls = *lsearch_;
  const double l1 = 1.0 / C;
  double* const work = w.data();
  double* const rho = work + n;
  double* const alpha = work + n + kMemory;
  double* const x0 = diag.data();

  if (iflag == 0) {
    point = 0;
    pairs_ = 0;
    ispt = static_cast<int>(n) + 10;
    iypt = ispt + kMemory * static_cast<int>(n);
  }
  double* const steps = work + ispt;
  double* const diffs = work + iypt;
  auto s_at = [&](int slot) { return steps + static_cast<size_t>(slot) * n; };
  auto y_at = [&](int slot) { return diffs + static_cast<size_t>(slot) * n; };

  if (iflag == 1) {
    // f and g are those of the trial point.
    ++nfev;
    double* const dir = s_at(point);
    const double slope = blockSum(
        team_, n, &scratch().sums, [&](size_t begin, size_t end) {
          double sum = 0.0;
          for (size_t i = begin; i < end; ++i)
            sum += pseudoGradient(x0[i], work[i], l1) * (x[i] - x0[i]);
          return sum;
        });
    if (!(f <= ls.finit + kFtol * slope)) {
      if (nfev >= kMaxfev) {
        info = 3;
        std::cerr << "The line search routine mcsrch failed: error code:"
                  << info << '\n';
        iflag = -1;
        return;
      }
      stp *= kP5;
      orthantTrial(n, x, dir);
      return;
    }
    info = 1;
    const EvaluationSums pair = blockSums(
        team_, n, &scratch().evaluation, [&](size_t begin, size_t end) {
          EvaluationSums r;
          for (size_t i = begin; i < end; ++i) {
            const double si = x[i] - x0[i];
            const double yi = g[i] - work[i];
            r.ys += yi * si;
            r.yy += yi * yi;
          }
          return r;
        });
    if (pair.ys > 0.0) {
      double* const y = y_at(point);
      forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          dir[i] = x[i] - x0[i];
          y[i] = g[i] - work[i];
        }
      });
      rho[point] = 1.0 / pair.ys;
      scale_ = pair.ys / pair.yy;
      pairs_ = std::min(pairs_ + 1, kMemory);
      point = point == kMemory - 1 ? 0 : point + 1;
    } else if (pairs_ == kMemory) {
      // The direction has overwritten the oldest pair's step: that pair
      // goes, or the memory would keep a step that does not match its y.
      pairs_ = kMemory - 1;
    }
  }

  // A new iteration at (x, f, g): the work vector becomes −pg.
  const EvaluationSums norms = blockSums(
      team_, n, &scratch().evaluation, [&](size_t begin, size_t end) {
        EvaluationSums r;
        for (size_t i = begin; i < end; ++i) {
          const double pg = pseudoGradient(x[i], g[i], l1);
          work[i] = -pg;
          r.gg += pg * pg;
          r.xx += x[i] * x[i];
        }
        return r;
      });
  const double pgnorm = std::sqrt(norms.gg);
  if (pgnorm / std::max(1.0, std::sqrt(norms.xx)) <= kEps) {
    iflag = 0;
    return;
  }
  ++iter;
  info = 0;

  // Two-loop recursion over the kept pairs, newest first.
  int order[kMemory];
  int k = point;
  for (int j = 0; j < pairs_; ++j) {
    k = k == 0 ? kMemory - 1 : k - 1;
    order[j] = k;
  }
  for (int j = 0; j < pairs_; ++j) {
    const int slot = order[j];
    const double* const s = s_at(slot);
    const double* const y = y_at(slot);
    alpha[slot] = rho[slot] * blockSum(team_, n, &scratch().sums,
                                       [&](size_t begin, size_t end) {
                                         return dot(begin, end, s, work);
                                       });
    const double a = alpha[slot];
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) work[i] -= a * y[i];
    });
  }
  if (pairs_ > 0) {
    const double scale = scale_;
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) work[i] *= scale;
    });
  }
  for (int j = pairs_; j-- > 0;) {
    const int slot = order[j];
    const double* const s = s_at(slot);
    const double* const y = y_at(slot);
    const double beta = rho[slot] * blockSum(team_, n, &scratch().sums,
                                             [&](size_t begin, size_t end) {
                                               return dot(begin, end, y, work);
                                             });
    const double a = alpha[slot] - beta;
    forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) work[i] += a * s[i];
    });
  }

  // The direction, kept to the signs of −pg; the search starts here.
  double* const dir = s_at(point);
  auto startSearch = [&](bool steepest) {
    return blockSum(team_, n, &scratch().sums, [&](size_t begin, size_t end) {
      double sum = 0.0;
      for (size_t i = begin; i < end; ++i) {
        const double pg = pseudoGradient(x[i], g[i], l1);
        const double di = steepest ? -pg : work[i];
        dir[i] = di * pg < 0.0 ? di : 0.0;
        sum += dir[i] * pg;
      }
      return sum;
    });
  };
  double slope = startSearch(false);
  stp = pairs_ == 0 ? 1.0 / pgnorm : 1.0;
  if (!(slope < 0.0)) {
    // The memory gives no descent within the orthant: start it afresh
    // from the steepest descent along −pg, which always descends.
    pairs_ = 0;
    slope = startSearch(true);
    stp = 1.0 / pgnorm;
  }
  forBlocks(team_, n, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      x0[i] = x[i];
      work[i] = g[i];
    }
  });
  ls.finit = f;
  ls.dginit = slope;
  nfev = 0;
  orthantTrial(n, x, dir);
  iflag = 1;
}

}  // namespace ORVEL
