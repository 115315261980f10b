// The one implementation of the Tagger interface: a sentence of token
// rows, its lattice, the decoded labels and the result text.
#ifndef ORVEL_TAGGER_TAGGER_IMPL_H_
#define ORVEL_TAGGER_TAGGER_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "orvel/tagger.h"
#include "support/error_log.h"
#include "support/freelist.h"
#include "tagger/lattice.h"
#include "tagger/tagger_internal.h"

namespace ORVEL {

class FeatureIndex;
class EncoderFeatureIndex;
struct GradientSink;
class Param;

class TaggerImpl : public Tagger {
 public:
  // An entry of the n-best search: a suffix of a label sequence.
  struct QueueElement {
    Node* node;
    QueueElement* following;
    double fx;
    double gx;
  };
  struct QueueElementComp {
    bool operator()(const QueueElement* a, const QueueElement* b) const {
      return a->fx > b->fx;
    }
  };
  // Binary heap ordered by fx alone; its push and pop steps fix the order
  // of ties.
  class Agenda {
   public:
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    void clear() { heap_.clear(); }
    void push(QueueElement* e);
    QueueElement* pop();

   private:
    std::vector<QueueElement*> heap_;
  };

  TaggerImpl();
  ~TaggerImpl() override;

  // Slots of the Tagger interface, in its order.
  bool open(const char* arg) override;
  bool open(int argc, char** argv) override;
  bool add(const char* line) override;
  // add of the line's first `length` bytes, which need no NUL after them.
  bool addLine(const char* line, size_t length);
  bool add(size_t size, const char** columns) override;
  // The row add(line) makes of the line of the `size` columns with a
  // blank between them, made without writing the line and cutting it
  // again: the recogniser's rows. Each column is a NUL-ended text of at
  // least one byte, none a blank or a tab, that lives until the tagger is
  // cleared: a copy of copyText's, a text of byteText's, or any other
  // that lives as long. False, with nothing added, where add would do
  // more than that (training, a row too short for the model); the caller
  // then hands add the line.
  bool addParts(const char* const* columns, size_t size);
  // A copy of `size` bytes in the tagger's pool, NUL-ended and padded with
  // NULs to a whole block as add's copies are, until the tagger is
  // cleared; null without a model, when addParts takes no row either.
  const char* copyText(const char* text, size_t size);
  // The byte b as a text of its own, padded likewise (tagger_internal.h).
  static const char* byteText(unsigned char b) { return ORVEL::byteText(b); }
  // Whether a text is one column as it is (tagger_internal.h).
  static bool wholeColumn(const char* text, size_t size) {
    return ORVEL::wholeColumn(text, size);
  }
  void close() override;
  const float* weight_vector() const override;
  void set_vlevel(unsigned int vlevel) override { vlevel_ = vlevel & 7u; }
  unsigned int vlevel() const override { return vlevel_; }
  void set_cost_factor(float cost_factor) override;
  float cost_factor() const override;
  void set_nbest(size_t nbest) override { nbest_ = nbest & 2047u; }
  size_t nbest() const override { return nbest_; }
  size_t size() const override { return rows_.size() + compacted_rows_; }
  size_t xsize() const override;
  size_t dsize() const override;
  size_t result(size_t i) const override {
    return i < result_.size() ? result_[i] : 0;
  }
  size_t answer(size_t i) const override {
    return i < answer_.size() ? answer_[i] : 0;
  }
  size_t y(size_t i) const override { return result(i); }
  const char* y2(size_t i) const override;
  const char* yname(size_t i) const override;
  const char** x(size_t i) const override;
  const char* x(size_t i, size_t j) const override;
  size_t ysize() const override { return ysize_; }
  double prob() const override;
  double prob(size_t i) const override;
  double prob(size_t i, size_t j) const override;
  double alpha(size_t i, size_t j) const override;
  double beta(size_t i, size_t j) const override;
  double emission_cost(size_t i, size_t j) const override;
  double next_transition_cost(size_t i, size_t j, size_t k) const override;
  double prev_transition_cost(size_t i, size_t j, size_t k) const override;
  double best_cost(size_t i, size_t j) const override;
  const int* emission_vector(size_t i, size_t j) const override;
  const int* next_transition_vector(size_t i, size_t j,
                                    size_t k) const override;
  const int* prev_transition_vector(size_t i, size_t j,
                                    size_t k) const override;
  double Z() const override {
    ensureLattice();
    return Z_;
  }
  const char* parse(const char* input, size_t length, char* output,
                    size_t osize) override;
  const char* parse(const char* input, size_t length) override;
  const char* parse(const char* input) override;
  bool parse() override;
  bool empty() const override { return size() == 0; }
  bool clear() override;
  bool next() override;
  const char* toString(char* output, size_t size) override;
  const char* toString() override;
  const char* what() override { return what_.what(); }

  // Opening from an already parsed option store.
  bool open(const Param& param);

  // Why `factor` cannot be the cost factor of this model, or "" when it
  // can: it must be positive and finite, and above 1 its products with
  // the model's weights must stay where exp() of them is a finite double,
  // else the probabilities come out as inf or NaN.
  std::string costFactorFault(double factor) const;
  // Appends a failure found outside the tagger (a null pointer given to
  // the C interface) to what().
  void appendError(const std::string& text) { what_.append(text); }

  // Body of the add form with ready-made columns.
  bool appendRow(size_t size, const char** columns, bool copy);
  // Whether a row of `size` columns may be added (else the reason in
  // what_), and the row made of the `size` columns from columns_[first].
  bool checkRow(size_t size);
  bool finishRow(size_t first, size_t size);
  // The rest of add(line): the line's copy cut into columns from
  // columns_[first] on without padding, and the row made of the columns
  // from there (or taken back).
  bool addUnpadded(const char* line, size_t length, size_t first);
  // Room for a row's text: the index's pool, or in training the
  // sentence's own, which compact() gives back.
  char* takeText(size_t n);
  // Records the row of columns_[first, first + size) as finishRow does
  // outside training, for the rows already checked.
  void pushDecodingRow(size_t first, size_t size);
  bool addColumns(size_t first);
  // Clears the tagger and reads one sentence of column-format text.
  bool readSentence(std::istream& is);
  // One line as readSentence takes it: a token row, the line that ends a
  // sentence (empty, or starting with a blank or tab), or the end of
  // reading (end of input, or a line too long: `truncated` is set and the
  // stream put at its end). A read error sets `failed`; a CR before the
  // line end is dropped.
  enum LineKind { kRowLine, kEndLine, kStopLine };
  static LineKind readSentenceLine(std::istream& is, std::string* line,
                                   bool* truncated, bool* failed);
  // The same lines, cut from blocks of the stream a sentence at a time:
  // a line costs a search for its end, and a sentence one copy, where
  // getline copies each line and pays the stream's work per call (the
  // reading thread of a parallel run reads every line of the input).
  class LineBlocks {
   public:
    explicit LineBlocks(std::istream& is) : is_(is) {}
    // The same over the open descriptor `fd` of the input `is` reads,
    // read straight: a read gives what has arrived (from a pipe, say), so
    // that sentenceReady can look ahead, and a read error loses none of
    // the bytes before it. Nothing may have been read from `is`.
    LineBlocks(std::istream& is, int fd) : is_(is), fd_(fd) {}
    // Appends the lines of the next sentence to `text` as
    // readSentenceLine gives them, each ended by a line feed, and counts
    // them in `lines`; true when they end with the line that ends the
    // sentence, false when reading stopped after them (kStopLine: the
    // stream is then at its end, as there).
    bool nextSentence(std::string* text, size_t* lines, bool* truncated,
                      bool* failed);
    // Whether nextSentence would give its sentence without waiting for
    // input: over a descriptor, what has arrived is read first; over a
    // stream it cannot be known, and the answer is true.
    bool sentenceReady();

   private:
    void stop();
    // Reads the next block after the unfinished line kept at the start.
    void readBlock();
    // Whether the buffer holds the next sentence whole, or reading would
    // stop before its end anyway.
    bool sentenceBuffered() const;
    std::istream& is_;
    const int fd_ = -1;
    std::vector<char> buffer_;
    size_t begin_ = 0;  // the next line's start in buffer_
    size_t end_ = 0;    // the bytes read so far
    bool at_end_ = false;
    bool read_failed_ = false;
  };
  // Reads one sentence, labels it and writes its result text.
  bool parseStream(std::istream& is, std::ostream& os);
  // parseStream over every sentence of lines in memory, each ended by a
  // line feed (the last may lack it; no CR), their results appended to
  // `out`: the lines a parallel run's reading thread has gathered, read
  // without a stream or a copy of each line.
  bool parseText(const char* text, size_t size, std::string* out);
  // True once readSentence met a line too long to read; the stream was
  // then put at its end although input was left.
  bool inputTruncated() const { return input_truncated_; }
  // True once readSentence met a read error; the stream was then put at
  // its end too.
  bool inputFailed() const { return input_failed_; }
  // Lines readSentence has read so far, over every stream.
  size_t linesRead() const { return lines_read_; }

  // Lattice work of parse().
  void buildLattice();
  void forwardBackward();
  void viterbi();
  // Plain decoding needs no path records: nodes, one cost matrix per
  // distinct bigram list, and Viterbi over the matrices give the same
  // numbers. Path records are made later only if someone asks for them.
  void buildNodeLattice(size_t rows);
  void viterbiOverTransitions();
  // The same decoding with no records at all (plain_decoder.cpp); the
  // nodes are made by ensureLattice() when an accessor needs them.
  void decodePlain();
  static bool sameFeatureList(const int* a, const int* b);
  void ensurePaths() const;
  // Training's scaled gradient leaves no lattice records behind; the
  // accessors build them on first use, as the log-domain gradient would
  // have left them.
  void ensureLattice() const;
  void finishViterbi();
  // Prepares the n-best search for the current lattice.
  void initNbest();

  // Training mode on the trainer's shared index.
  bool openForTraining(EncoderFeatureIndex* feature_index);
  // Training mode for a held-out sentence: an answer the index does not
  // know is kept as label ysize(), so that it counts as an error.
  bool openForHeldOut(EncoderFeatureIndex* feature_index);
  bool compact();
  // The sentence's negative log-likelihood; its gradient is added to
  // `expected` (every weight there) or to a training worker's sink.
  double gradient(double* expected);
  double gradient(const GradientSink& expected);
  // The same sums over the Node/Path lattice in the log domain: the
  // reference for gradient(), which falls back to it for a sentence whose
  // costs the probability domain cannot hold.
  double gradientOverLattice(double* expected);
  double gradientOverLattice(const GradientSink& expected);
  // Whether the last gradient() took the probability domain.
  bool lastGradientScaled() const { return last_gradient_scaled_; }
  unsigned int countErrors() const;
  double perceptronDelta(double* delta);

  // Lattice and row access for the feature index.
  Node* node(size_t i, size_t j) const { return node_[i * ysize_ + j]; }
  // Room for a node per row and label, before the records are made.
  void prepareNodes() { node_.assign(size() * ysize_, nullptr); }
  void set_node(Node* n, size_t i, size_t j) { node_[i * ysize_ + j] = n; }
  FeatureIndex* feature_index() const { return feature_index_; }
  // Taggers of one model on several threads: this one remembers its
  // answers in `first`'s store (FeatureIndex::shareAnswersWith). Before
  // either has read a sentence; false when they cannot share.
  bool shareAnswersWith(TaggerImpl* first);
  size_t feature_id() const { return feature_id_; }
  void set_feature_id(size_t id) { feature_id_ = id; }
  unsigned short thread_id() const { return thread_id_; }
  void set_thread_id(unsigned short id) { thread_id_ = id; }
  // Column count of a row.
  size_t columns(size_t i) const {
    return i < rows_.size() ? rows_[i].count : 0;
  }
  // Rows the current lattice covers: those of the last parse, not rows
  // added after it.
  size_t lattice_size() const { return lattice_rows_; }
  double cost() const { return cost_; }

 private:
  struct Row {
    size_t first;  // position of the row's first column in columns_
    size_t count;
  };
  unsigned int mode_ : 2;
  unsigned int vlevel_ : 3;
  unsigned int nbest_ : 11;
  size_t ysize_ = 0;
  double cost_ = 0.0;
  double Z_ = 0.0;
  size_t feature_id_ = 0;
  unsigned short thread_id_ = 0;
  // The model's index: owned_index_ when decoding, the trainer's shared
  // one in training.
  FeatureIndex* feature_index_ = nullptr;
  std::unique_ptr<FeatureIndex> owned_index_;
  // The sentence: rows index a flat column list, so clearing and refilling
  // a tagger reuses its storage.
  std::vector<Row> rows_;
  // A training sentence's rows once compact() has let their records go.
  size_t compacted_rows_ = 0;
  std::vector<const char*> columns_;
  std::vector<Node*> node_;
  std::vector<unsigned short> answer_;
  std::vector<unsigned short> result_;
  ErrorLog what_;
  std::string os_;
  std::unique_ptr<Agenda> agenda_;
  std::unique_ptr<FreeList<QueueElement> > nbest_freelist_;
  // A training sentence's text, needed only until its features are built.
  std::unique_ptr<FreeList<char> > row_text_;
  // Set by initNbest, dropped by clear and by every parse.
  bool nbest_ready_ = false;
  // Whether the current lattice has its path records.
  mutable bool paths_ready_ = false;
  // Row count of the current lattice; 0 when there is none.
  size_t lattice_rows_ = 0;
  // Set by the scaled gradient: node_ holds no valid records until
  // ensureLattice() has run.
  mutable bool lattice_pending_ = false;
  // Set by decodePlain: result_ and cost_ are known, node_ holds no
  // records until ensureLattice() has run.
  mutable bool nodes_pending_ = false;
  bool last_gradient_scaled_ = false;
  // Work arrays of decoding, made on first use: training keeps a tagger
  // for each sentence and decodes with few of them, and compact() lets
  // them go.
  struct DecodeScratch {
    // add(line)'s column starts before they join columns_.
    std::vector<const char*> line_starts_;
    // Cost matrices of the row pairs; pair i (rows i - 1 and i) uses the
    // one at transition_at_[i].
    std::vector<double> transitions_;
    std::vector<size_t> transition_at_;
    std::vector<double> best_scratch_;
    std::vector<double> column_scratch_;
    // decodePlain's back-pointers (row by label) and score rows (every
    // row's, when the walk back makes the choices again).
    std::vector<uint16_t> plain_back_;
    std::vector<double> plain_scores_;
    // decodePlain's pair matrix (padded rows), the bigram list it was made
    // from (ended by -1; empty when none is valid) and what it was made
    // with.
    std::vector<double> plain_matrix_;
    // The same matrix column by column (right label, then left).
    std::vector<double> plain_columns_;
    std::vector<int> matrix_list_;
    const float* matrix_weights_ = nullptr;
    double matrix_cost_factor_ = 0.0;
  };
  DecodeScratch& scratch() {
    if (!scratch_) scratch_.reset(new DecodeScratch);
    return *scratch_;
  }
  std::unique_ptr<DecodeScratch> scratch_;
  bool input_truncated_ = false;
  bool input_failed_ = false;
  size_t lines_read_ = 0;
  bool unknown_answers_ = false;
  // Largest weight magnitude of the model, found on first need; below 0
  // until then.
  mutable double largest_weight_ = -1.0;

  friend class FeatureIndex;
};

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_TAGGER_IMPL_H_
