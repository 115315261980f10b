// The tagger interface of the ORVEL CRF library.
//
// A Tagger holds one sentence of token rows at a time, labels it with a
// linear-chain CRF model and answers questions about the result. Obtain
// one from createTagger(); delete it through this interface when done.
// The order of the virtual operations is part of the interface.
#ifndef ORVEL_TAGGER_H_
#define ORVEL_TAGGER_H_

#include <cstddef>

namespace ORVEL {

class Tagger {
 public:
  // Opens the tagger from one option string ("-m model -n 2").
  virtual bool open(const char* arg) = 0;
  // Opens the tagger from an argument vector, argv[0] being the program.
  virtual bool open(int argc, char** argv) = 0;

  // Appends one token row given as a text line (columns split at blanks
  // and tabs).
  virtual bool add(const char* line) = 0;
  // Appends one token row given as ready-made columns.
  virtual bool add(size_t size, const char** columns) = 0;

  // Releases the model.
  virtual void close() = 0;

  // The model's single-precision weights, or null.
  virtual const float* weight_vector() const = 0;

  // Verbose level of the result text, 0 to 7.
  virtual void set_vlevel(unsigned int vlevel) = 0;
  virtual unsigned int vlevel() const = 0;

  // Multiplier of every cost; values not above 0 are ignored.
  virtual void set_cost_factor(float cost_factor) = 0;
  virtual float cost_factor() const = 0;

  // Number of n-best results in the result text (0 to 2047, 0 = plain).
  virtual void set_nbest(size_t nbest) = 0;
  virtual size_t nbest() const = 0;

  // Number of rows of the sentence.
  virtual size_t size() const = 0;
  // Number of observation columns per row.
  virtual size_t xsize() const = 0;
  // Number of feature weights of the model.
  virtual size_t dsize() const = 0;

  // Label index chosen for a row by the last decoding.
  virtual size_t result(size_t i) const = 0;
  // Answer label index of a row (training data).
  virtual size_t answer(size_t i) const = 0;
  // Same as result().
  virtual size_t y(size_t i) const = 0;
  // Name of the label chosen for a row, or null when the model has none.
  virtual const char* y2(size_t i) const = 0;
  // Name of a label, or null when the model has none.
  virtual const char* yname(size_t i) const = 0;
  // Columns of a row.
  virtual const char** x(size_t i) const = 0;
  // One column of a row.
  virtual const char* x(size_t i, size_t j) const = 0;

  // Number of labels.
  virtual size_t ysize() const = 0;

  // Probability of the whole labelled sequence.
  virtual double prob() const = 0;
  // Marginal probability of the chosen label of a row.
  virtual double prob(size_t i) const = 0;
  // Marginal probability of label j at row i.
  virtual double prob(size_t i, size_t j) const = 0;

  // Forward and backward log-sums of node (i, j).
  virtual double alpha(size_t i, size_t j) const = 0;
  virtual double beta(size_t i, size_t j) const = 0;
  // Node cost of (i, j).
  virtual double emission_cost(size_t i, size_t j) const = 0;
  // Cost of the path from (i, j) to label k of the next row.
  virtual double next_transition_cost(size_t i, size_t j, size_t k) const = 0;
  // Cost of the path from label k of the previous row to (i, j).
  virtual double prev_transition_cost(size_t i, size_t j, size_t k) const = 0;
  // Best score of any path from row 0 ending in (i, j).
  virtual double best_cost(size_t i, size_t j) const = 0;

  // Feature id lists (ended by -1) of a node and of its paths.
  virtual const int* emission_vector(size_t i, size_t j) const = 0;
  virtual const int* next_transition_vector(size_t i, size_t j,
                                            size_t k) const = 0;
  virtual const int* prev_transition_vector(size_t i, size_t j,
                                            size_t k) const = 0;

  // Logarithm of the partition function.
  virtual double Z() const = 0;

  // Reads one sentence from the text, labels it and returns the result
  // text; the buffer form writes at most osize bytes and no NUL.
  virtual const char* parse(const char* input, size_t length, char* output,
                            size_t osize) = 0;
  virtual const char* parse(const char* input, size_t length) = 0;
  virtual const char* parse(const char* input) = 0;
  // Labels the rows added so far.
  virtual bool parse() = 0;

  // True when the sentence has no rows.
  virtual bool empty() const = 0;
  // Empties the tagger for the next sentence.
  virtual bool clear() = 0;
  // Produces the next-best label sequence (n-best mode).
  virtual bool next() = 0;

  // Result text of the current sentence; the buffer form copies at most
  // size bytes and writes no NUL.
  virtual const char* toString(char* output, size_t size) = 0;
  virtual const char* toString() = 0;

  // Text of the tagger's failures.
  virtual const char* what() = 0;

  virtual ~Tagger() {}
};

// A new opened tagger, or null; the reason is then in getTaggerError().
Tagger* createTagger(int argc, char** argv);
Tagger* createTagger(const char* arg);

// Error text of the last failed createTagger on the calling thread; empty
// at start.
const char* getTaggerError();

}  // namespace ORVEL

#endif  // ORVEL_TAGGER_H_
