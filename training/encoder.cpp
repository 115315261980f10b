// The learner: command line, reading of the training data, the two
// training algorithms and the writing of the model.
#include "training/encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "features/encoder_feature_index.h"
#include "support/file_check.h"
#include "support/param.h"
#include "support/timer.h"
#include "support/worker_team.h"
#include "tagger/tagger_impl.h"
#include "training/checkpoint.h"
#include "training/gradient_grid.h"
#include "training/heldout.h"
#include "training/lbfgs.h"
#include "training/learner_options.h"
#include "training/peer_run.h"

namespace ORVEL {
namespace {

bool defaultWorkerStart(CRFEncoderThread* worker) { return worker->start(); }

WorkerStart workerStart = defaultWorkerStart;

// Owns the training sentences for the length of a run.
struct TaggerList {
  void add(std::unique_ptr<TaggerImpl> tagger) {
    taggers.push_back(tagger.get());
    owned.push_back(std::move(tagger));
  }
  void release() {
    taggers.clear();
    owned.clear();
  }
  // The trainers' view of `owned`, in the same order.
  std::vector<TaggerImpl*> taggers;
  std::vector<std::unique_ptr<TaggerImpl> > owned;
};

// Whether the workers' accumulators of n weights (and their chunk marks)
// fit in the physical memory at all: a whole one each for one or two
// workers, one and a half in all for more (see sharedSplit).
bool accumulatorsFit(size_t n, unsigned short thread_num) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return true;  // unknown: let it try
  const long double memory =
      static_cast<long double>(pages) * static_cast<long double>(page_size);
  const long double need =
      (thread_num <= 2 ? static_cast<long double>(thread_num) : 1.5L) *
      (static_cast<long double>(n) * (sizeof(double) + 1.0L / 64));
  return need <= memory;
}

std::ostream& progressStream(const TrainingMonitor* monitor) {
  return monitor && monitor->out ? *monitor->out : std::cout;
}

std::ostream& errorStream(const TrainingMonitor* monitor) {
  return monitor && monitor->err ? *monitor->err : std::cerr;
}

// Hands an iteration's figures to the monitor; false when it asks to stop.
bool reportIteration(TrainingMonitor* monitor, const IterationFigures& f) {
  if (!monitor) return true;
  monitor->iterations = f.iteration + 1;
  monitor->last = f;
  if (monitor->iteration && !monitor->iteration(f)) {
    monitor->stopped = true;
    return false;
  }
  return true;
}

// The figures of the held-out evaluation just made, if there is one.
void addHeldOutFigures(const HeldOut* heldout, IterationFigures* f) {
  if (!heldout) return;
  const ChunkScore& score = heldout->lastFigures();
  f->heldOut = true;
  f->heldOutChunked = heldout->chunked();
  f->heldOutTokenErrorRate = 1.0 - score.tokenAccuracy();
  if (f->heldOutChunked) {
    f->heldOutPrecision = score.overall().precision();
    f->heldOutRecall = score.overall().recall();
    f->heldOutF1 = score.overall().f1();
  }
}

uint64_t tokenTotal(const std::vector<TaggerImpl*>& x) {
  uint64_t all = 0;
  for (const TaggerImpl* t : x) all += t->size();
  return all;
}

}  // namespace

void setWorkerStart(WorkerStart start) {
  workerStart = start ? start : defaultWorkerStart;
}

// CRF training (Lafferty, McCallum and Pereira 2001): each iteration
// evaluates the regularised negative log-likelihood and its gradient over
// all sentences and lets L-BFGS (Nocedal 1980; Liu and Nocedal 1989) move
// the weights; the L1 variant leaves the non-smooth term to the
// optimiser's orthant-wise steps (Andrew and Gao 2007).
//
// The sentences are dealt out to the workers in contiguous runs of about
// equal token counts. The gradient's contributions are rounded to a grid
// on which all their sums are exact, so each total is the same however
// the sentences were dealt out and added up. After the frequency cut-off
// the most frequent features come first (EncoderFeatureIndex::shrink;
// without a cut-off the ids follow the order in which features first
// occur, which puts common features early too): the weights below a split
// are each worker's own (worker 0's in the total itself), and those from
// the split on, where the rarer features lie, are shared by all workers,
// which add to them in the total under the locks of their stripes, many
// rows at a time (SharedWeights, SharedRows). The split leaves the
// workers' own weights at half a total's worth together, so the memory is
// that of one and a half accumulators whatever the thread count; with one
// or two workers every weight is a worker's own. Wherever a worker's
// sentences have none of its own weights' features, its accumulator stays
// zero, and the reduction skips those chunks.
//
// An iteration has three jobs on the team. First the total (worker 0's
// accumulator, which the optimiser read last) is cleared block by block.
// Then each worker passes over its sentences. Then each worker takes a
// range of weight blocks and, for every own weight in it, adds the
// accumulators of the workers that touch it in worker order, clearing
// them as it goes, and adds the regulariser. The sentences' objective
// terms are summed in sentence order and the regulariser's in fixed
// blocks of weights, so the result depends neither on thread timing nor
// on the number of workers. The optimiser's own sweeps run on the same
// team.

struct GradientReduction {
  static const size_t kBlock = 4096;
  // Granule of the record of what a worker's sentences touch: 512 bytes.
  static const size_t kChunk = kTouchChunk;
  std::vector<CRFEncoderThread*> workers;  // in worker order
  const double* weights = nullptr;
  size_t size = 0;
  double C = 1.0;
  bool orthant = false;
  std::vector<double> objective;  // per block
  std::vector<size_t> active;     // per block, non-zero weights (L1)
  // Per sentence, summed in sentence order whatever the thread count.
  std::vector<double> sentenceObjective;
  // Weights from `split` on are shared: the total's own, added to under
  // their stripes' locks.
  size_t split = 0;
  double shift = 0.0;
  std::unique_ptr<SharedWeights> shared;
  // With other processes: reduce() leaves the regulariser to
  // regularise(), after the totals were summed across them.
  bool separate = false;
};

namespace {

// Calls fn(id, unigram) for every feature id of the sentence's lists: row
// i's unigram list, then the bigram lists of rows 1 .. n - 1.
template <class Fn>
void forEachFeature(const TaggerImpl& t, const FeatureCache& cache, Fn fn) {
  const size_t n = t.size();
  if (n == 0) return;
  const int* const* lists = cache.data() + t.feature_id();
  for (size_t k = 0; k + 1 < 2 * n; ++k)
    for (const int* f = lists[k]; *f != -1; ++f)
      fn(static_cast<size_t>(*f), k < n);
}

}  // namespace

void markChunks(const TaggerImpl& t, const FeatureCache& cache, size_t L,
                std::vector<unsigned char>* touches) {
  const size_t block = GradientReduction::kChunk;
  forEachFeature(t, cache, [&](size_t id, bool unigram) {
    const size_t width = unigram ? L : L * L;
    const size_t last = (id + width - 1) / block;
    for (size_t b = id / block; b <= last && b < touches->size(); ++b)
      (*touches)[b] = 1;
  });
}

uint64_t featureIncidences(const std::vector<TaggerImpl*>& x,
                           const FeatureCache& cache) {
  uint64_t count = 0;
  for (const TaggerImpl* t : x)
    forEachFeature(*t, cache, [&](size_t, bool) { ++count; });
  return count;
}

size_t sharedSplit(const std::vector<TaggerImpl*>& x,
                   const FeatureCache& cache, size_t n,
                   unsigned short thread_num) {
  if (thread_num <= 2) return n;
  const size_t shares = 2 * (thread_num - 1u);
  const size_t target = (n + shares - 1) / shares;
  // The first feature that starts at or past the target: every id in the
  // lists is a feature's first weight.
  size_t split = n;
  for (const TaggerImpl* t : x)
    forEachFeature(*t, cache, [&](size_t id, bool) {
      if (id >= target && id < split) split = id;
    });
  return split;
}

void CRFEncoderThread::run() { team->serve(member); }

void CRFEncoderThread::clearTotal() {
  std::vector<double, HugePageAllocator<double> >& sum =
      reduction->workers[0]->gradientSum;
  double* total = sum.data();
  const size_t n = sum.size();
  const size_t block = GradientReduction::kBlock;
  const size_t begin = std::min(n, firstBlock * block);
  const size_t end = std::min(n, lastBlock * block);
  std::fill(total + begin, total + end, 0.0);
}

void CRFEncoderThread::pass() {
  sentenceErrors = 0;
  tokenErrors = 0;
  const GradientReduction& r = *reduction;
  GradientSink sink;
  sink.head = gradientSum.data();
  sink.split = r.split;
  sink.shift = r.shift;
  sink.shared = r.shared.get();
  sink.rows = sharedRows.get();
  double* sentence_objective = reduction->sentenceObjective.data();
  for (size_t i = firstSentence; i < lastSentence; ++i) {
    sentence_objective[i] = sentences[i]->gradient(sink);
    const int errors = static_cast<int>(sentences[i]->countErrors());
    tokenErrors += errors;
    if (errors != 0) ++sentenceErrors;
  }
  if (sharedRows) sharedRows->flush();
}

void CRFEncoderThread::reduce() {
  GradientReduction& r = *reduction;
  const size_t workers = r.workers.size();
  double* total = r.workers[0]->gradientSum.data();
  for (size_t b = firstBlock; b < lastBlock; ++b) {
    const size_t begin = b * GradientReduction::kBlock;
    const size_t end = std::min(r.size, begin + GradientReduction::kBlock);
    const size_t own_end = std::min(end, r.split);
    const size_t chunk = GradientReduction::kChunk;
    for (size_t k = 1; k < workers; ++k) {
      const unsigned char* touches = r.workers[k]->touches.data();
      double* g = r.workers[k]->gradientSum.data();
      for (size_t from = begin; from < own_end; from += chunk) {
        if (!touches[from / chunk]) continue;
        const size_t to = std::min(own_end, from + chunk);
        for (size_t i = from; i < to; ++i) {
          total[i] += g[i];
          g[i] = 0.0;
        }
      }
    }
  }
  if (!r.separate) regularise();
}

void CRFEncoderThread::regularise() {
  GradientReduction& r = *reduction;
  double* total = r.workers[0]->gradientSum.data();
  const double* w = r.weights;
  const double c = r.C;
  for (size_t b = firstBlock; b < lastBlock; ++b) {
    const size_t begin = b * GradientReduction::kBlock;
    const size_t end = std::min(r.size, begin + GradientReduction::kBlock);
    double objective_part = 0.0;
    size_t active_part = 0;
    if (r.orthant) {
      for (size_t i = begin; i < end; ++i) {
        objective_part += std::fabs(w[i] / c);
        if (w[i] != 0.0) ++active_part;
      }
    } else {
      for (size_t i = begin; i < end; ++i) {
        objective_part += w[i] * w[i] / (2.0 * c);
        total[i] += w[i] / c;
      }
    }
    r.objective[b] = objective_part;
    r.active[b] = active_part;
  }
}

namespace {

// Stops the team's threads and joins them on every way out of training.
struct TeamThreads {
  TeamThreads(WorkerTeam* t, std::vector<CRFEncoderThread>* w)
      : team(t), workers(w) {}
  ~TeamThreads() {
    team->stop();
    for (size_t k = 1; k < started; ++k) (*workers)[k].join();
  }
  WorkerTeam* team;
  std::vector<CRFEncoderThread>* workers;
  size_t started = 1;  // member 0 is the controlling thread
};

CheckpointIdentity checkpointIdentity(const EncoderFeatureIndex& index,
                                      size_t sentences, uint64_t tokens,
                                      bool orthant, double C,
                                      const CRFRun* run) {
  CheckpointIdentity id;
  id.weights = index.size();
  id.labels = index.ysize();
  id.sentences = sentences;
  id.tokens = tokens;
  id.dictionary = run ? run->dictionaryHash : 0;
  id.orthant = orthant ? 1 : 0;
  id.C = C;
  id.heldout = run ? run->heldoutUse : 0;
  return id;
}

}  // namespace

bool trainCRF(const std::vector<TaggerImpl*>& x,
              EncoderFeatureIndex* feature_index, double* alpha,
              size_t maxitr, float C, double eta, unsigned short,
              unsigned short thread_num, bool orthant, HeldOut* heldout,
              TrainingMonitor* monitor, const CRFRun* run) {
  const size_t n = feature_index->size();
  std::ostream& out = progressStream(monitor);
  std::ostream& err = errorStream(monitor);
  const double c = static_cast<double>(C);
  TrainingPeers* const peers = run ? run->peers : nullptr;
  // The run's counts: this process's, or the sums over all processes.
  int64_t counts[3] = {
      static_cast<int64_t>(x.size()), static_cast<int64_t>(tokenTotal(x)),
      static_cast<int64_t>(
          featureIncidences(x, feature_index->feature_cache()))};
  if (peers) peers->sum(counts, 3);
  const size_t sentences = static_cast<size_t>(counts[0]);
  // The learner refuses these before; a direct caller must not get
  // divisions by zero counts or an optimiser without variables.
  if (sentences == 0 || n == 0 || thread_num == 0) {
    err << "nothing to train: " << sentences << " sentences, " << n
              << " weights, " << thread_num << " threads" << std::endl;
    return false;
  }
  GradientReduction reduction;
  reduction.weights = alpha;
  reduction.size = n;
  reduction.C = c;
  reduction.orthant = orthant;
  const size_t blocks =
      (n + GradientReduction::kBlock - 1) / GradientReduction::kBlock;
  reduction.objective.assign(blocks, 0.0);
  reduction.active.assign(blocks, 0);
  reduction.sentenceObjective.assign(x.size(), 0.0);
  reduction.shift = gradientGridShift(static_cast<uint64_t>(counts[2]));
  reduction.split = sharedSplit(x, feature_index->feature_cache(), n,
                                thread_num);
  reduction.separate = peers != nullptr;

  const uint64_t all = static_cast<uint64_t>(counts[1]);
  const size_t L = feature_index->ysize();
  WorkerTeam team(thread_num);
  std::vector<CRFEncoderThread> workers(thread_num);
  size_t next = 0;
  uint64_t tokens = 0;
  for (unsigned short k = 0; k < thread_num; ++k) {
    CRFEncoderThread& worker = workers[k];
    worker.sentences = x.data();
    worker.member = k;
    worker.team = &team;
    worker.reduction = &reduction;
    worker.firstSentence = next;
    // Up to the first sentence that ends past this worker's share.
    const uint64_t share = all * (k + 1u) / thread_num;
    while (next < x.size() && (k + 1u == thread_num || tokens < share))
      tokens += x[next++]->size();
    worker.lastSentence = next;
    // Lattice pools are per worker.
    for (size_t i = worker.firstSentence; i < worker.lastSentence; ++i)
      x[i]->set_thread_id(k);
    const size_t own = k == 0 ? n : reduction.split;
    worker.gradientSum.assign(own, 0.0);
    worker.touches.assign((own + GradientReduction::kChunk - 1) /
                              GradientReduction::kChunk,
                          0);
    if (k > 0)
      for (size_t i = worker.firstSentence; i < worker.lastSentence; ++i)
        markChunks(*x[i], feature_index->feature_cache(), L,
                   &worker.touches);
    worker.firstBlock = blocks * k / thread_num;
    worker.lastBlock = blocks * (k + 1u) / thread_num;
    reduction.workers.push_back(&worker);
  }
  if (reduction.split < n) {
    reduction.shared.reset(new SharedWeights(workers[0].gradientSum.data(),
                                             reduction.split, n));
    for (CRFEncoderThread& worker : workers)
      worker.sharedRows.reset(new SharedRows(reduction.shared.get(), L));
  }
  TeamThreads threads(&team, &workers);
  for (; threads.started < thread_num; ++threads.started) {
    // A worker that did not run would silently drop its sentences.
    if (!workerStart(&workers[threads.started])) {
      err << "cannot start worker thread " << threads.started << " of "
                << thread_num << std::endl;
      return false;
    }
  }

  LBFGS lbfgs;
  lbfgs.setTeam(&team);
  double old_obj = 1e37;
  int converge = 0;
  CRFEncoderThread& total = workers[0];
  const std::function<void(size_t)> clear_job = [&](size_t k) {
    workers[k].clearTotal();
  };
  const std::function<void(size_t)> pass_job = [&](size_t k) {
    workers[k].pass();
  };
  const std::function<void(size_t)> reduce_job = [&](size_t k) {
    workers[k].reduce();
  };
  const std::function<void(size_t)> regularise_job = [&](size_t k) {
    workers[k].regularise();
  };

  const CheckpointIdentity identity = checkpointIdentity(
      *feature_index, sentences, all, orthant, c, run);
  size_t first_itr = 0;
  if (run && !run->checkpoint.resume.empty()) {
    LoopState loop;
    std::string error;
    if (!resumeCheckpoint(run->checkpoint.resume, identity, &loop, &lbfgs,
                          alpha, n, heldout, &error)) {
      err << "cannot resume from " << run->checkpoint.resume << ": " << error
          << std::endl;
      return false;
    }
    first_itr = static_cast<size_t>(loop.next_iteration);
    old_obj = loop.old_objective;
    converge = loop.converge;
  }

  for (size_t itr = first_itr; itr < maxitr; ++itr) {
    feature_index->clear();
    team.run(clear_job);
    team.run(pass_job);
    total.objective = 0.0;
    if (peers) {
      total.objective = runObjective(peers, run->order,
                                     reduction.sentenceObjective);
    } else {
      for (double o : reduction.sentenceObjective) total.objective += o;
    }
    for (unsigned short k = 1; k < thread_num; ++k) {
      total.tokenErrors += workers[k].tokenErrors;
      total.sentenceErrors += workers[k].sentenceErrors;
    }
    team.run(reduce_job);
    if (peers) {
      int64_t errors[2] = {total.tokenErrors, total.sentenceErrors};
      peers->sum(errors, 2);
      total.tokenErrors = static_cast<int>(errors[0]);
      total.sentenceErrors = static_cast<int>(errors[1]);
      sumAcross(peers, total.gradientSum.data(), n, reduction.shift);
      team.run(regularise_job);
    }

    size_t active = orthant ? 0 : n;
    for (size_t b = 0; b < blocks; ++b) {
      total.objective += reduction.objective[b];
      if (orthant) active += reduction.active[b];
    }

    IterationFigures figures;
    figures.iteration = itr;
    figures.tokenErrorRate = static_cast<double>(total.tokenErrors) /
                             static_cast<double>(all);
    figures.sentenceErrorRate = static_cast<double>(total.sentenceErrors) /
                                static_cast<double>(sentences);
    figures.active = active;
    figures.objective = total.objective;
    const double diff =
        itr == 0 ? 1.0 : std::fabs(old_obj - total.objective) / old_obj;
    figures.diff = diff;
    out << "iter=" << itr << " terr=" << figures.tokenErrorRate
        << " serr=" << figures.sentenceErrorRate << " act=" << active
        << " obj=" << total.objective << " diff=" << diff << std::endl;
    old_obj = total.objective;
    // Before the convergence test, so that the last iteration is scored,
    // and before the monitor, which gets the held-out figures too.
    bool patience_out =
        heldout && heldout->evaluate(itr, alpha, n, &team, out);
    if (peers) {
      // Only the process that writes the model tags the held-out data.
      int64_t stop = patience_out ? 1 : 0;
      peers->sum(&stop, 1);
      patience_out = stop != 0;
    }
    addHeldOutFigures(heldout, &figures);
    if (!reportIteration(monitor, figures)) return false;

    converge = diff < eta ? converge + 1 : 0;
    if (converge == 3 || patience_out) break;

    const int status = lbfgs.optimize(n, alpha, total.objective,
                                      total.gradientSum.data(), orthant, c);
    if (status <= 0) return status == 0;
    const CheckpointOptions* checkpoint = run ? &run->checkpoint : nullptr;
    if (checkpoint && !checkpoint->file.empty() &&
        (itr + 1) % checkpoint->every == 0 && (!peers || peers->rank() == 0)) {
      LoopState loop;
      loop.next_iteration = itr + 1;
      loop.old_objective = old_obj;
      loop.converge = converge;
      std::string error;
      if (!writeCheckpoint(checkpoint->file, identity, loop, lbfgs, alpha, n,
                           heldout, &error)) {
        err << error << std::endl;
        return false;
      }
    }
  }
  return true;
}

// MIRA training, the passive-aggressive algorithm of Crammer, Dekel,
// Keshet, Shalev-Shwartz and Singer (2006): for a wrongly decoded sentence
// the weights move along the difference between the answer's and the
// result's feature counts by the smallest step that makes the answer
// score higher than the result by the number of wrong tokens, each
// sentence's accumulated step bounded by C. Sentences decoded correctly
// shrinking_size passes in a row are left out until a pass without
// violation brings them all back.
//
// The difference vector is only ever non-zero at the feature positions
// of the sentence's answer and result, so those are gathered, summed and
// zeroed sparsely: a pass costs the sentences' size, not sentences times
// weights.

bool trainMIRA(const std::vector<TaggerImpl*>& x,
               EncoderFeatureIndex* feature_index, double* alpha,
               size_t maxitr, float C, double, unsigned short shrinking_size,
               unsigned short, HeldOut* heldout, TrainingMonitor* monitor) {
  std::ostream& out = progressStream(monitor);
  const size_t n = feature_index->size();
  const size_t L = feature_index->ysize();
  std::vector<unsigned char> shrink(x.size(), 0);
  std::vector<float> upper_bound(x.size(), 0.0f);
  std::vector<double> expected(n, 0.0);
  std::vector<size_t> touched;
  std::vector<std::pair<size_t, double> > delta;
  const int all = static_cast<int>(tokenTotal(x));
  int converge = 0;

  for (size_t itr = 0; itr < maxitr; ++itr) {
    int zeroone = 0;
    int err = 0;
    int active_set = 0;
    int upactive_set = 0;
    double max_kkt_violation = 0.0;
    feature_index->clear();

    for (size_t i = 0; i < x.size(); ++i) {
      if (shrink[i] >= shrinking_size) continue;
      ++active_set;
      TaggerImpl* t = x[i];
      const double cost_diff = t->perceptronDelta(expected.data());
      const int error_num = static_cast<int>(t->countErrors());
      err += error_num;
      if (error_num == 0) {
        ++shrink[i];
        continue;
      }
      ++zeroone;
      shrink[i] = 0;

      touched.clear();
      for (size_t r = 0; r < t->size(); ++r) {
        for (int side = 0; side < 2; ++side) {
          const size_t y = side == 0 ? t->answer(r) : t->result(r);
          for (const int* f = t->emission_vector(r, y); *f != -1; ++f)
            touched.push_back(*f + y);
          if (r == 0) continue;
          const size_t left = side == 0 ? t->answer(r - 1) : t->result(r - 1);
          for (const int* f = t->prev_transition_vector(r, y, left);
               *f != -1; ++f)
            touched.push_back(*f + left * L + y);
        }
      }
      // Zeroing while gathering also skips positions touched twice.
      delta.clear();
      double s = 0.0;
      for (size_t p : touched) {
        if (expected[p] == 0.0) continue;
        s += expected[p] * expected[p];
        delta.emplace_back(p, expected[p]);
        expected[p] = 0.0;
      }
      // Errors but no feature difference (the sentence's features were
      // all dropped): there is no direction to move in, and the step
      // would be infinite.
      if (s == 0.0) continue;

      double mu = std::max(0.0, (error_num - cost_diff) / s);
      if (static_cast<double>(upper_bound[i]) + mu > static_cast<double>(C)) {
        mu = static_cast<double>(C - upper_bound[i]);
        ++upactive_set;
      } else {
        max_kkt_violation = std::max(error_num - cost_diff, max_kkt_violation);
      }
      if (mu > 1e-10) {
        upper_bound[i] = static_cast<float>(upper_bound[i] + mu);
        upper_bound[i] = std::min(upper_bound[i], C);
        for (const auto& d : delta) alpha[d.first] += mu * d.second;
      }
    }

    double obj = 0.0;
    for (size_t j = 0; j < n; ++j) obj += alpha[j] * alpha[j];
    IterationFigures figures;
    figures.iteration = itr;
    figures.tokenErrorRate =
        static_cast<double>(err) / static_cast<double>(all);
    figures.sentenceErrorRate =
        static_cast<double>(zeroone) / static_cast<double>(x.size());
    figures.active = static_cast<size_t>(active_set);
    figures.upperActive = static_cast<size_t>(upactive_set);
    figures.objective = obj;
    figures.kkt = max_kkt_violation;
    out << "iter=" << itr << " terr=" << figures.tokenErrorRate
        << " serr=" << figures.sentenceErrorRate << " act=" << active_set
        << " uact=" << upactive_set << " obj=" << obj
        << " kkt=" << max_kkt_violation << std::endl;
    const bool patience_out =
        heldout && heldout->evaluate(itr, alpha, n, nullptr, out);
    addHeldOutFigures(heldout, &figures);
    if (!reportIteration(monitor, figures)) return false;

    if (max_kkt_violation <= 0.0) {
      std::fill(shrink.begin(), shrink.end(), 0);
      ++converge;
    } else {
      converge = 0;
    }
    if (converge == 2 || patience_out) break;
  }
  return true;
}

bool Encoder::convert(const char* textfilename, const char* binaryfilename) {
  CHECK_OR_RETURN(what_, !sameFile(textfilename, binaryfilename), false,
                  "encoder", 232, "the model would replace its own input: ",
                  textfilename);
  EncoderFeatureIndex feature_index;
  feature_index.thread_num_ = 1;
  feature_index.createPools();
  if (!feature_index.convert(textfilename, binaryfilename, prune_)) {
    // The report names the call as it reads without the option.
    what_.fail("encoder", 234,
               "feature_index.convert(textfilename, binaryfilename)",
               feature_index.what());
    return false;
  }
  return true;
}

bool Encoder::learn(const LearnOptions& options, TrainingMonitor* monitor) {
  const char* templfile = options.templ;
  const char* trainfile = options.train;
  const char* modelfile = options.model;
  const bool textmodelfile = options.text_model;
  const size_t maxitr = options.max_iterations;
  const size_t freq = options.freq;
  const double eta = options.eta;
  const double C = options.C;
  const unsigned short thread_num = options.threads;
  const unsigned short shrinking_size = options.shrinking_size;
  const int algorithm = options.algorithm;
  const HeldOutOptions& heldout_options = options.heldout;
  const TrainingRun& run = options.run;
  std::ostream& out = progressStream(monitor);
  std::ostream& err = errorStream(monitor);
  out << kBanner << std::endl;
  TrainingPeers* const peers = run.peers;
  const size_t rank = peers ? peers->rank() : 0;
  const size_t ranks = peers ? peers->size() : 1;

  CHECK_OR_RETURN(what_, eta > 0.0, false, "encoder", 253,
                  "eta must be > 0.0");
  CHECK_OR_RETURN(what_, C >= 0.0, false, "encoder", 254, "C must be >= 0.0");
  // The L2 objective divides by C, and the L1 step scales with it: a C of
  // 0 (also what a value that is no number reads as) gives NaN weights.
  CHECK_OR_RETURN(what_, algorithm == MIRA || (C > 0.0 && std::isfinite(C)),
                  false, "encoder", 257,
                  "C must be a positive finite number for CRF training");
  CHECK_OR_RETURN(what_, shrinking_size >= 1, false, "encoder", 255,
                  "shrinking-size must be >= 1");
  CHECK_OR_RETURN(what_, thread_num > 0, false, "encoder", 256,
                  "thread must be > 0");
  CHECK_OR_RETURN(what_,
                  algorithm == CRF_L2 || algorithm == CRF_L1 ||
                      (algorithm == MIRA && thread_num == 1),
                  false, "encoder", 264, "MIRA doesn't support multi-thrading");
  CHECK_OR_RETURN(what_, algorithm != MIRA || ranks == 1, false, "encoder",
                  265, "MIRA trains in one process only: run it on one rank");
  CHECK_OR_RETURN(what_,
                  algorithm != MIRA || (run.checkpoint.file.empty() &&
                                        run.checkpoint.resume.empty()),
                  false, "encoder", 267,
                  "checkpoints are for CRF training only");
  CHECK_OR_RETURN(what_, run.checkpoint.every >= 1, false, "encoder", 268,
                  "checkpoint-every must be >= 1");
  // Each process reads its own share of the sentences.
  const std::string own_file = shareFileName(trainfile, run.share, rank);
  trainfile = own_file.c_str();

  // Before anything is written: the model replaces its file.
  const std::string model_name = modelfile;
  std::vector<std::string> inputs = {templfile, trainfile};
  if (heldout_options.file) inputs.push_back(heldout_options.file);
  std::string clobbered = sameFileAs(model_name, inputs);
  if (clobbered.empty() && textmodelfile)
    clobbered = sameFileAs(model_name + ".txt", inputs);
  CHECK_OR_RETURN(what_, clobbered.empty(), false, "encoder", 266,
                  "the model would replace its own input: ", clobbered);

  EncoderFeatureIndex feature_index;
  feature_index.thread_num_ = thread_num;
  feature_index.createPools();
  TaggerList x;
  SentenceShare share;
  CRFRun crf_run;
  crf_run.peers = peers;
  crf_run.checkpoint = run.checkpoint;
  crf_run.heldoutUse = heldout_options.file
                           ? (heldout_options.keep_best ? 2 : 1)
                           : 0;

  out.setf(std::ios::fixed, std::ios::floatfield);
  out.precision(5);

  // Across processes the label set and columns are agreed on.
  if (peers) feature_index.setTagSetAgreement(agreeOnTagSet(peers));
  CHECK_OR_RETURN(what_, feature_index.open(templfile, trainfile), false,
                  "encoder", 280, feature_index.what());
  // The features are those the decoder will generate for a model of this
  // name: its fixed set follows the name's standard.
  feature_index.setStandard(standardForModelName(modelfile));
  // A template without macros is easily a typo; say what is used instead.
  if (!feature_index.usesTemplates() && rank == 0)
    err << "no %x[row,col] macro in " << templfile
              << ": using the built-in "
              << kStandardGeometry[feature_index.standard()].name
              << " feature set (chosen by the model name " << modelfile << ")"
              << std::endl;

  {
    progress_timer pg(out);
    std::ifstream ifs(trainfile);
    CHECK_OR_RETURN(what_, ifs, false, "encoder", 287, "cannot open: ",
                    trainfile);
    out << "reading training data: " << std::flush;
    size_t line = 0;
    while (!ifs.fail()) {
      if (peers && !keepsSentence(run.share, rank, ranks, share.read)) {
        // Another process's sentence: passed over, its lines checked as
        // the reading would check them.
        bool truncated = false;
        bool failed = false;
        std::string text;
        while (TaggerImpl::readSentenceLine(ifs, &text, &truncated,
                                            &failed) == TaggerImpl::kRowLine) {
        }
        CHECK_OR_RETURN(what_, !truncated, false, "encoder", 296,
                        "line of 8192 bytes or more in ", trainfile);
        CHECK_OR_RETURN(what_, !failed, false, "encoder", 297,
                        "read error: ", trainfile);
        ++share.read;
        ++line;
        if (line % 100 == 0) out << line << ".. " << std::flush;
        continue;
      }
      ++share.read;
      std::unique_ptr<TaggerImpl> tagger(new TaggerImpl);
      tagger->openForTraining(&feature_index);
      tagger->set_thread_id(
          static_cast<unsigned short>(x.taggers.size() % thread_num));
      if (!tagger->readSentence(ifs) || !tagger->compact()) {
        x.release();
        err << tagger->what() << std::endl;
        return false;
      }
      // The label scan already refuses such a line; a file that changed
      // since must not be trained on in part either.
      CHECK_OR_RETURN(what_, !tagger->inputTruncated(), false, "encoder", 296,
                      "line of 8192 bytes or more in ", trainfile);
      // Training on the sentences read so far would report success.
      CHECK_OR_RETURN(what_, !tagger->inputFailed(), false, "encoder", 297,
                      "read error: ", trainfile);
      CHECK_OR_RETURN(what_, !feature_index.full(), false, "encoder", 298,
                      feature_index.what());
      if (!tagger->empty()) {
        x.add(std::move(tagger));
        if (peers) {
          share.index.push_back(share.read - 1);
          share.idEnd.push_back(static_cast<uint32_t>(feature_index.size()));
        }
      }
      ++line;
      if (line % 100 == 0) out << line << ".. " << std::flush;
    }
    ifs.close();
    out << "\nDone!";
  }

  if (peers) {
    placeShare(peers, run.share, &share);
    std::string error;
    CHECK_OR_RETURN(what_,
                    mergeDictionaries(peers, share, &feature_index, &error),
                    false, "encoder", 300, error);
    crf_run.order = runOrder(peers, share);
  }
  feature_index.shrink(freq);
  if (!run.checkpoint.file.empty() || !run.checkpoint.resume.empty())
    crf_run.dictionaryHash = dictionaryHash(feature_index);
  // The sentences of the run, whichever process holds them.
  const size_t sentences = peers ? crf_run.order.size() : x.taggers.size();

  std::vector<double, HugePageAllocator<double> > alpha(feature_index.size(),
                                                         0.0);
  feature_index.weights_ = alpha.data();

  out << "Number of sentences: " << sentences << std::endl;
  out << "Number of features:  " << feature_index.size() << std::endl;
  out << "Number of thread(s): " << thread_num << std::endl;
  out << "Freq:                " << freq << std::endl;
  out << "eta:                 " << eta << std::endl;
  out << "C:                   " << C << std::endl;
  out << "shrinking size:      " << shrinking_size << std::endl;

  // Training on nothing would divide by zero counts and write an empty
  // model as if it had learned something.
  if (!peers)
    CHECK_OR_RETURN(what_, !x.taggers.empty(), false, "encoder", 316,
                    "no training sentence in ", trainfile);
  CHECK_OR_RETURN(what_, sentences > 0, false, "encoder", 317,
                  "no training sentence in any rank's share");
  CHECK_OR_RETURN(what_, feature_index.size() > 0, false, "encoder", 318,
                  "no feature occurs at least ", freq, " times in ",
                  trainfile);

  // One accumulator of all weights per worker, allocated before any
  // starts: a thread count they cannot fit in is refused, not aborted on.
  CHECK_OR_RETURN(what_,
                  algorithm == MIRA ||
                      accumulatorsFit(feature_index.size(), thread_num),
                  false, "encoder", 322, "cannot train on ", thread_num,
                  " threads: their gradient accumulators of ",
                  feature_index.size(),
                  " weights each need more than the memory of this machine");
  std::unique_ptr<HeldOut> heldout;
  if (heldout_options.file && rank == 0) {
    heldout.reset(new HeldOut(heldout_options.file, heldout_options.patience,
                              heldout_options.keep_best));
    std::string error;
    if (!heldout->read(&feature_index, err, &error)) {
      err << error << std::endl;
      return false;
    }
    out << "Held-out sentences:  " << heldout->sentences() << std::endl;
  }

    if (monitor) monitor->features = feature_index.size();
  progress_timer pg(out);
  const float c = static_cast<float>(C);
  const bool trained =
      algorithm == MIRA
          ? trainMIRA(x.taggers, &feature_index, alpha.data(), maxitr, c, eta,
                      shrinking_size, thread_num, heldout.get(), monitor)
          : trainCRF(x.taggers, &feature_index, alpha.data(), maxitr, c, eta,
                     shrinking_size, thread_num, algorithm == CRF_L1,
                     heldout.get(), monitor, &crf_run);
  // A stopped run writes no model: the weights are not trained.
  CHECK_OR_RETURN(what_, !(monitor && monitor->stopped), false, "encoder",
                  330, "training stopped by its progress callback");
  if (!trained) {
    static const char* const kNames[] = {"CRF_L2", "CRF_L1", "MIRA"};
    x.release();
    err << kNames[algorithm] << " execute error" << std::endl;
    return false;
  }
  x.release();
  // One process writes the model; the others hold the same weights.
  if (rank != 0) return true;
  if (heldout) {
    heldout->printSummary(out);
    heldout->restoreBest(alpha.data(), alpha.size());
  }

  feature_index.restoreDictionaryOrder();
  if (prune_) {
    const size_t features = feature_index.dictionary().size();
    const size_t weights = feature_index.size();
    const size_t kept = feature_index.prune();
    out << "\nPruned:              " << kept << " of " << features
        << " features kept, " << feature_index.size() << " of " << weights
        << " weights" << std::endl;
  }
  if (!feature_index.save(modelfile, textmodelfile)) {
    err << feature_index.what() << std::endl;
    return false;
  }
  out << "\nDone!";
  return true;
}

}  // namespace ORVEL

namespace ORVEL {

namespace {

// The value of a count option that must be a whole number of at least
// `least`; false, with a message on `err`, for any other text (which would
// read as 0, or a negative count as a huge one).
bool countOption(const Param& param, const char* key, long least, long* value,
                 std::ostream& err) {
  const std::string text = param.get<std::string>(key);
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < least || n > INT_MAX) {
    err << key << " must be a whole number >= " << least << ": " << text
        << std::endl;
    return false;
  }
  *value = n;
  return true;
}

}  // namespace

int runLearner(int argc, char** argv, TrainingPeers* peers,
               TrainingMonitor* monitor) {
  std::ostream& out = progressStream(monitor);
  std::ostream& err = errorStream(monitor);
  Param param;
  // A parse error leaves the options read so far; the checks below then
  // usually end in the help text.
  param.open(argc, argv, learner_options);
  // The help and the version once for a run of several processes.
  if (peers && peers->rank() != 0 &&
      (param.get<bool>("help") || param.get<bool>("version")))
    return 0;
  if (!param.help_or_version()) return 0;

  const bool convert = param.get<bool>("convert");
  const size_t rest = param.rest().size();
  if (param.get<bool>("help") || (convert && rest != 2) ||
      (!convert && rest != 3)) {
    out << param.help_text();
    return 0;
  }

  long freq_count = 0;
  if (!countOption(param, "freq", 0, &freq_count, err)) return -1;
  const size_t freq = static_cast<size_t>(freq_count);
  const size_t maxitr = static_cast<size_t>(
      static_cast<int64_t>(param.get<int>("maxiter")));
  const double C = param.get<float>("cost");
  const double eta = param.get<float>("eta");
  const bool textmodel = param.get<bool>("textmodel");
  const unsigned short thread_num = param.get<unsigned short>("thread");
  const unsigned short shrinking_size =
      param.get<unsigned short>("shrinking-size");
  std::string salgo = param.get<std::string>("algorithm");
  for (char& ch : salgo)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

  int algorithm = Encoder::CRF_L2;
  if (salgo == "crf" || salgo == "crf-l2") {
    algorithm = Encoder::CRF_L2;
  } else if (salgo == "crf-l1") {
    algorithm = Encoder::CRF_L1;
  } else if (salgo == "mira") {
    algorithm = Encoder::MIRA;
  } else {
    err << "unknown alogrithm: " << salgo << std::endl;
    return -1;
  }

  // The held-out options work only together.
  HeldOutOptions heldout;
  const std::string devel = param.get<std::string>("devel");
  long patience = 0;
  if (!countOption(param, "patience", 0, &patience, err)) return -1;
  const bool keep_best = param.get<bool>("keep-best");
  if (!convert && devel.empty() && (patience != 0 || keep_best)) {
    err << "--patience and --keep-best need a held-out file (-d FILE)"
              << std::endl;
    return -1;
  }
  if (!devel.empty()) heldout.file = devel.c_str();
  heldout.patience = static_cast<size_t>(patience);
  heldout.keep_best = keep_best;

  TrainingRun run;
  run.peers = peers;
  run.checkpoint.file = param.get<std::string>("checkpoint");
  run.checkpoint.resume = param.get<std::string>("resume");
  const int every = param.get<int>("checkpoint-every");
  if (every < 1) {
    err << "checkpoint-every must be >= 1" << std::endl;
    return -1;
  }
  run.checkpoint.every = static_cast<size_t>(every);
  const std::vector<std::string>& args = param.rest();
  // A pattern with %r names a file per process.
  if (peers && !convert && args[1].find("%r") != std::string::npos)
    run.share = DataShare::kOwnFile;
  // The progress and the messages must not go into a file being read
  // (`>> train`): the run would read its own lines as data.
  {
    std::vector<FileUse> reads;
    for (const std::string& name : args) reads.push_back(namedFile(name));
    reads.pop_back();  // the model, written, not read
    if (!devel.empty()) reads.push_back(namedFile(devel));
    const std::vector<FileUse> writes = standardWrites("standard output", "standard error");
    size_t r, w;
    if (findClobber(reads, writes, &r, &w)) {
      // Told on the other stream: a line on this one would go into the
      // input.
      (w == 1 ? out : err) << writes[w].name << " is the same file as input: "
                           << reads[r].name << std::endl;
      return -1;
    }
  }

  Encoder encoder;
  encoder.set_prune(param.get<bool>("prune"));
  bool ok;
  if (convert) {
    // One process writes the binary model.
    ok = (peers && peers->rank() != 0) ||
         encoder.convert(args[0].c_str(), args[1].c_str());
  } else {
    LearnOptions options;
    options.templ = args[0].c_str();
    options.train = args[1].c_str();
    options.model = args[2].c_str();
    options.text_model = textmodel;
    options.max_iterations = maxitr;
    options.freq = freq;
    options.eta = eta;
    options.C = C;
    options.threads = thread_num;
    options.shrinking_size = shrinking_size;
    options.algorithm = algorithm;
    options.heldout = heldout;
    options.run = run;
    ok = encoder.learn(options, monitor);
  }
  if (!ok) {
    err << encoder.what() << std::endl;
    return -1;
  }
  return 0;
}

}  // namespace ORVEL

extern "C" int orvel_learn(int argc, char** argv) {
  // Memory running out (a huge label set, a sentence too long) ends the
  // run with a message, not an abort.
  try {
    const std::string fault = ORVEL::argumentVectorFault(argc, argv);
    if (!fault.empty()) {
      std::cerr << fault << std::endl;
      return -1;
    }
    return ORVEL::runLearner(argc, argv, nullptr, nullptr);
  } catch (const std::bad_alloc&) {
    std::cerr << "out of memory" << std::endl;
  }
  return -1;
}
