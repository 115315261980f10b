// The parts of a training run spread over several processes that the
// one-process run does not have: each process reads its share of the
// sentences, and from the shares the processes make the one label set,
// the one feature dictionary and the one order of the sentences that a
// single process reading all of them would have.
#ifndef ORVEL_TRAINING_PEER_RUN_H_
#define ORVEL_TRAINING_PEER_RUN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "features/encoder_feature_index.h"
#include "training/peers.h"

namespace ORVEL {

// The sentences this process keeps, as the reading found them.
struct SentenceShare {
  // Per kept sentence: its place among the sentences read (empty ones
  // included), in this process's file; made run-wide by placeShare().
  std::vector<uint64_t> index;
  // Per kept sentence: the dictionary's weight count after it, so that a
  // local id's first sentence is the first whose count passes it.
  std::vector<uint32_t> idEnd;
  uint64_t read = 0;  // sentences read, kept or not
};

// Whether the process of `rank` among `size` keeps sentence `index` of a
// file they share.
inline bool keepsSentence(DataShare share, size_t rank, size_t size,
                          uint64_t index) {
  return share == DataShare::kOwnFile || index % size == rank;
}

// The training file of process `rank`: with its own file each, `pattern`
// with every "%r" replaced by the rank; else the pattern itself.
std::string shareFileName(const std::string& pattern, DataShare share,
                          size_t rank);

// Makes the label set the union of all processes' and the column count
// the one they share; the reason when two processes' columns differ.
EncoderFeatureIndex::TagSetAgreement agreeOnTagSet(TrainingPeers* peers);

// Turns the share's places into run-wide ones: with a file each, the run
// is over the files one after another in rank order.
void placeShare(TrainingPeers* peers, DataShare share, SentenceShare* mine);

// Replaces every process's dictionary by the run's: every feature with its
// count summed over the processes, numbered in the order in which the
// sentences, taken in run order, first use them (the order a single
// process gives). The reason in *error when the weights would pass the
// limit.
bool mergeDictionaries(TrainingPeers* peers, const SentenceShare& mine,
                       EncoderFeatureIndex* index, std::string* error);

// Every kept sentence of the run in its order: the process holding it and
// its position in that process's list.
std::vector<std::pair<uint32_t, uint32_t> > runOrder(
    TrainingPeers* peers, const SentenceShare& mine);

// The objective of the run's sentences, summed in run order (`order`, as
// runOrder gives it) whatever process holds them, as one process sums
// its own; `mine` is this process's, in its list's order.
double runObjective(TrainingPeers* peers,
                    const std::vector<std::pair<uint32_t, uint32_t> >& order,
                    const std::vector<double>& mine);

// Sums the n gradient totals across the processes. Every total is a
// multiple of the grid's spacing (the grid of `shift`, see
// training/gradient_grid.h) and stays below 2^53 of them, so as integers
// on that grid their sums are exact in any order. A total that is no
// number (a run gone astray) has no integer: its part's count of them
// goes along, and a part with any comes back as NaN on every process,
// which the optimiser then refuses as one process would.
void sumAcross(TrainingPeers* peers, double* total, size_t n, double shift);

// Byte images of arrays of plain values, for the exchanges.
template <class T>
std::string toBytes(const T* values, size_t count) {
  return std::string(reinterpret_cast<const char*>(values), count * sizeof(T));
}
template <class T>
std::vector<T> fromBytes(const std::string& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty())
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

}  // namespace ORVEL

#endif  // ORVEL_TRAINING_PEER_RUN_H_
