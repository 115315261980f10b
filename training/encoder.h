// The learner: the entry orvel_learn, the learner object Encoder, the CRF
// training loop with its worker threads, and MIRA training.
#ifndef ORVEL_TRAINING_ENCODER_H_
#define ORVEL_TRAINING_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "support/error_log.h"
#include "support/huge_pages.h"
#include "support/thread.h"
#include "training/peers.h"

namespace ORVEL {

class EncoderFeatureIndex;
class HeldOut;
class TaggerImpl;

// Held-out evaluation of a training run (-d, --keep-best, --patience).
struct HeldOutOptions {
  const char* file = nullptr;  // null: none
  size_t patience = 0;         // 0: never stop on the held-out score
  bool keep_best = false;
};

// The figures of one training iteration, as its progress line shows them.
// CRF training fills `diff`, MIRA `upperActive` and `kkt`.
struct IterationFigures {
  size_t iteration = 0;
  double tokenErrorRate = 0.0;
  double sentenceErrorRate = 0.0;
  size_t active = 0;
  size_t upperActive = 0;
  double objective = 0.0;
  double diff = 0.0;
  double kkt = 0.0;
  // With held-out data, that iteration's figures on it: the token error
  // rate, and for chunk labels the chunk precision, recall and F1.
  bool heldOut = false;
  bool heldOutChunked = false;
  double heldOutTokenErrorRate = 0.0;
  double heldOutPrecision = 0.0;
  double heldOutRecall = 0.0;
  double heldOutF1 = 0.0;
};

// Where a training run reports, for callers other than the command line:
// the progress text and the error lines go to the two streams, and each
// iteration's figures also to `iteration`, which stops the run by
// returning false. Without a monitor the learner prints to standard
// output and standard error.
struct TrainingMonitor {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<bool(const IterationFigures&)> iteration;
  // Filled by the run.
  bool stopped = false;
  size_t iterations = 0;
  IterationFigures last;
  size_t features = 0;
};

// One training run: its files and the learner's options, with
// orvel-learn's defaults. The strings stay the caller's while it runs.
struct LearnOptions {
  const char* templ = nullptr;  // the template file
  const char* train = nullptr;  // the training file
  const char* model = nullptr;  // the model written
  bool text_model = false;      // -t: model + ".txt" too
  size_t max_iterations = 10000;  // -m
  size_t freq = 1;                // -f
  double eta = 0.0001;            // -e
  double C = 1.0;                 // -c
  unsigned short threads = 1;     // -p
  unsigned short shrinking_size = 20;  // -H
  int algorithm = 0;              // Encoder::CRF_L2, CRF_L1 or MIRA (-a)
  HeldOutOptions heldout;         // -d, --keep-best, --patience
  TrainingRun run;                // ranks, a file's share, checkpoints
};

class Encoder {
 public:
  enum { CRF_L2, CRF_L1, MIRA };

  // Reads the templates and the training file, fits the weights with
  // `options.algorithm` and writes the model (and model + ".txt" when
  // `options.text_model` is set), printing its progress on standard
  // output or to the monitor's streams. False on failure: the reason is in
  // what(), or was already printed on standard error, in which case what()
  // stays empty.
  bool learn(const LearnOptions& options, TrainingMonitor* monitor = nullptr);

  // Converts a text model into a binary model; prints nothing on success.
  bool convert(const char* textfilename, const char* binaryfilename);

  // With `on`, learn and convert write only the features with a non-zero
  // weight (EncoderFeatureIndex::prune); off by default, which writes
  // every feature.
  void set_prune(bool on) { prune_ = on; }

  const char* what() const { return what_.what(); }

 private:
  ErrorLog what_;
  bool prune_ = false;
};

struct GradientReduction;
class FeatureCache;
class SharedRows;
class WorkerTeam;

// Granule of the record of which weights a set of sentences can touch:
// 512 bytes of weights.
const size_t kTouchChunk = 64;

// Marks in `touches` (one entry per kTouchChunk weights) the chunks holding
// any weight position that the sentence's features address, with L labels.
void markChunks(const TaggerImpl& t, const FeatureCache& cache, size_t L,
                std::vector<unsigned char>* touches);

// One worker of CRF training, member `member` of the training team. Its
// pass covers the sentences firstSentence .. lastSentence - 1, summing
// their errors and gradients into its own fields and writing their
// objective terms to their own slots, so workers never share anything
// they write. Its share of the reduction
// sums all workers' gradients and the regulariser over the weight blocks
// firstBlock .. lastBlock - 1. Its thread, once started, serves the team
// until training ends; member 0 runs on the controlling thread.
class CRFEncoderThread : public thread {
 public:
  void run() override;

  TaggerImpl* const* sentences = nullptr;
  size_t member = 0;
  size_t firstSentence = 0;
  size_t lastSentence = 0;
  int sentenceErrors = 0;
  int tokenErrors = 0;
  double objective = 0.0;  // the total's, on member 0
  std::vector<double, HugePageAllocator<double> > gradientSum;
  // Per chunk of weights: whether this worker's sentences have a feature in
  // it, so whether its accumulator can be non-zero there.
  std::vector<unsigned char> touches;
  // Its additions to the shared weights, when there are any.
  std::unique_ptr<SharedRows> sharedRows;

  WorkerTeam* team = nullptr;
  GradientReduction* reduction = nullptr;
  size_t firstBlock = 0;
  size_t lastBlock = 0;

  void pass();
  void reduce();
  void regularise();
  void clearTotal();
};

// How many feature occurrences the sentences' lists hold: a bound on the
// contributions any one weight receives in a pass over them, from which
// trainCRF chooses its gradient grid (training/gradient_grid.h).
uint64_t featureIncidences(const std::vector<TaggerImpl*>& x,
                           const FeatureCache& cache);

// Where the weights that training workers share begin (see trainCRF): at
// the first feature from n / (2 (thread_num - 1)) on, so that the
// workers' own weights take half a total's worth of memory together; n
// (nothing shared) for one or two workers.
size_t sharedSplit(const std::vector<TaggerImpl*>& x,
                   const FeatureCache& cache, size_t n,
                   unsigned short thread_num);

// What trainCRF needs beyond one process's sentences when the run is
// spread over processes or keeps checkpoints.
struct CRFRun {
  TrainingPeers* peers = nullptr;
  // With peers: every sentence of the run in its order, as the process
  // holding it and its place in that process's list (see runOrder).
  std::vector<std::pair<uint32_t, uint32_t> > order;
  CheckpointOptions checkpoint;
  uint64_t dictionaryHash = 0;  // identifies the run in its checkpoints
  uint8_t heldoutUse = 0;       // 0 none, 1 -d, 2 -d --keep-best
};

// Fits `alpha` (feature_index->size() weights) by L-BFGS on the
// L2-regularised negative log-likelihood, or with `orthant` set on the
// L1-regularised one, over `thread_num` workers; one progress line per
// iteration on standard output. Stops after maxitr iterations, after three
// iterations in a row whose relative change is below eta, or when the
// optimiser converges; false when the optimiser fails or a worker thread
// cannot be started (a message is printed on standard error), or when the
// monitor stops the run. The weights it ends on are the same, bit for bit,
// for every thread_num. With `heldout`, every iteration's weights are also
// tagged on the held-out sentences, which may stop training too; the
// weights do not change by it.
bool trainCRF(const std::vector<TaggerImpl*>& x,
              EncoderFeatureIndex* feature_index, double* alpha,
              size_t maxitr, float C, double eta,
              unsigned short shrinking_size, unsigned short thread_num,
              bool orthant, HeldOut* heldout = nullptr,
              TrainingMonitor* monitor = nullptr,
              const CRFRun* run = nullptr);

// Fits `alpha` by passive-aggressive updates, one sentence at a time on
// the calling thread, skipping sentences decoded correctly
// `shrinking_size` passes in a row. True unless the monitor stops it.
// `heldout` as for trainCRF, after each pass.
bool trainMIRA(const std::vector<TaggerImpl*>& x,
               EncoderFeatureIndex* feature_index, double* alpha,
               size_t maxitr, float C, double eta,
               unsigned short shrinking_size, unsigned short thread_num,
               HeldOut* heldout = nullptr,
               TrainingMonitor* monitor = nullptr);

// How trainCRF starts a worker: true when its thread runs. Replaceable so
// that a refused thread start can be exercised; null restores the
// default, which is the worker's own start().
typedef bool (*WorkerStart)(CRFEncoderThread* worker);
void setWorkerStart(WorkerStart start);

}  // namespace ORVEL

namespace ORVEL {
// The learner's command line as orvel_learn takes it, for a process of a
// run spread over `peers` (null: alone), reporting to `monitor`'s streams
// (null: standard output and error).
int runLearner(int argc, char** argv, TrainingPeers* peers,
               TrainingMonitor* monitor);
}  // namespace ORVEL

// The learner's command line: templfile trainfile modelfile, or with -C
// textfile binaryfile. 0 on success and after the help or version text,
// -1 on failure.
extern "C" int orvel_learn(int argc, char** argv);

#endif  // ORVEL_TRAINING_ENCODER_H_
