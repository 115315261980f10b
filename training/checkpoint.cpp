/*
 * Saves the state of a training run at the end of an iteration and restores it in a later run of
 * the same setup. writeCheckpoint puts the header, the optimiser, the weights, an optional
 * held-out record and an end marker; resumeCheckpoint takes them back in exactly that order, since
 * the fields written here carry no names. A header that belongs to another run is refused before
 * the optimiser is touched. Read errors stick in StateIn, so several reads can share one check.
 */
#include "training/checkpoint.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "features/encoder_feature_index.h"
#include "support/huge_pages.h"
#include "training/heldout.h"
#include "training/lbfgs.h"

namespace ORVEL {

std::string CheckpointIdentity::mismatch(
    const CheckpointIdentity& other) const {
  std::ostringstream os;
  // Only the first difference is kept: once os holds text, later calls return at once. The unary
  // plus prints the uint8_t fields as numbers, 1 rather than the character with code 1.
  auto differs = [&](const char* what, auto mine, auto theirs) {
    if (mine == theirs || !os.str().empty()) return;
    os << what << ": " << +theirs << " in the checkpoint, " << +mine
       << " in this run";
  };
  differs("weights", weights, other.weights);
  differs("labels", labels, other.labels);
  differs("sentences", sentences, other.sentences);
  differs("tokens", tokens, other.tokens);
  if (os.str().empty() && dictionary != other.dictionary)
    os << "the feature dictionary differs from this run's";
  differs("L1 (CRF-L1)", orthant, other.orthant);
  differs("C", C, other.C);
  differs("held-out use (0 none, 1 -d, 2 -d --keep-best)", heldout,
          other.heldout);
  return os.str();
}

void writeCheckpointHeader(StateOut* out, const CheckpointIdentity& id,
                           const LoopState& loop) {
  for (char c : kCheckpointMagic) out->put(c);
  out->put(kCheckpointVersion);
  out->put(id.weights);
  out->put(id.labels);
  out->put(id.sentences);
  out->put(id.tokens);
  out->put(id.dictionary);
  out->put(id.orthant);
  out->put(id.C);
  out->put(id.heldout);
  out->put(loop.next_iteration);
  out->put(loop.old_objective);
  out->put(loop.converge);
}

// *loop is filled before the identity is compared, so after a false return its contents must not
// be used.
bool readCheckpointHeader(StateIn* in, const CheckpointIdentity& expected,
                          LoopState* loop, std::string* error) {
  char magic[sizeof(kCheckpointMagic)];
  for (char& c : magic) c = in->get<char>();
  if (!in->ok() || std::memcmp(magic, kCheckpointMagic, sizeof(magic)) != 0) {
    *error = "not a training checkpoint";
    return false;
  }
  const uint32_t version = in->get<uint32_t>();
  if (!in->ok() || version != kCheckpointVersion) {
    *error = "checkpoint version " + std::to_string(version) +
             ", this trainer reads version " +
             std::to_string(kCheckpointVersion);
    return false;
  }
  CheckpointIdentity id;
  id.weights = in->get<uint64_t>();
  id.labels = in->get<uint64_t>();
  id.sentences = in->get<uint64_t>();
  id.tokens = in->get<uint64_t>();
  id.dictionary = in->get<uint64_t>();
  id.orthant = in->get<uint8_t>();
  id.C = in->get<double>();
  id.heldout = in->get<uint8_t>();
  loop->next_iteration = in->get<uint64_t>();
  loop->old_objective = in->get<double>();
  loop->converge = in->get<int32_t>();
  // One check covers all the reads above: after a failed one, get() reads no more and returns
  // zeros.
  if (!in->ok()) {
    *error = "checkpoint cut short";
    return false;
  }
  const std::string differs = expected.mismatch(id);
  if (!differs.empty()) {
    *error = "checkpoint of another training run: " + differs;
    return false;
  }
  return true;
}

uint64_t dictionaryHash(const EncoderFeatureIndex& index) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (size_t k = 0; k < index.ysize(); ++k) {
    const char* label = index.yname(k);
    // The terminating zero is hashed too, so the labels AB, C and A, BC give different byte
    // sequences.
    mix(label, std::strlen(label) + 1);
  }
  for (const auto& entry : index.dictionary()) {
    mix(entry.first.data(), entry.first.size() + 1);
    // Each member is hashed on its own, so padding between them cannot make equal dictionaries
    // differ.
    mix(&entry.second.first, sizeof(entry.second.first));
    mix(&entry.second.second, sizeof(entry.second.second));
  }
  return h;
}

namespace {

// The checkpoint's last field: a file cut short lacks it.
const uint32_t kCheckpointEnd = 0x444e45u;

}  // namespace

bool writeCheckpoint(const std::string& file, const CheckpointIdentity& id,
                     const LoopState& loop, const LBFGS& lbfgs,
                     const double* alpha, size_t n, const HeldOut* heldout,
                     std::string* error) {
  AtomicFile f(file);
  if (!f) {
    *error = "cannot write checkpoint: " + file;
    return false;
  }
  StateOut out(&f);
  writeCheckpointHeader(&out, id, loop);
  lbfgs.save(&out);
  out.putArray(alpha, n);
  out.put(static_cast<uint8_t>(heldout != nullptr));
  if (heldout) heldout->save(&out);
  out.put(kCheckpointEnd);
  // publish() runs only if finish() succeeded, so a write that failed there does not replace the
  // last checkpoint.
  if (!f.finish() || !f.publish()) {
    *error = "cannot write checkpoint: " + file;
    return false;
  }
  return true;
}

// Only alpha is held back until the end: on failure the loop state, the optimiser and the held-out
// record may already be overwritten.
bool resumeCheckpoint(const std::string& file, const CheckpointIdentity& id,
                      LoopState* loop, LBFGS* lbfgs, double* alpha, size_t n,
                      HeldOut* heldout, std::string* error) {
  std::ifstream is(file, std::ios::binary);
  if (!is) {
    *error = "cannot open it";
    return false;
  }
  StateIn in(is);
  if (!readCheckpointHeader(&in, id, loop, error)) return false;
  std::vector<double, HugePageAllocator<double> > weights;
  // getArray takes n as an upper limit only, so the size is compared too: with n = 100, a count of
  // 120 fails inside it and one of 80 fails here.
  if (!lbfgs->load(&in, n, id.orthant != 0) || !in.getArray(&weights, n) ||
      weights.size() != n) {
    *error = "damaged checkpoint (optimiser state or weights)";
    return false;
  }
  const bool with_heldout = in.get<uint8_t>() != 0;
  // The held-out record is the writing process's; the others pass over it.
  HeldOut skipped("", 0, false);
  HeldOut* target = heldout ? heldout : &skipped;
  if (with_heldout && !target->load(&in, n)) {
    *error = "damaged checkpoint (held-out record)";
    return false;
  }
  const uint32_t end = in.get<uint32_t>();
  // A flag byte lost to truncation reads as 0 and skips the record; in.ok() catches that here.
  // peek() refuses a file with bytes after the marker.
  if (!in.ok() || end != kCheckpointEnd ||
      is.peek() != std::char_traits<char>::eof()) {
    *error = "damaged checkpoint (its end)";
    return false;
  }
  std::copy(weights.begin(), weights.end(), alpha);
  return true;
}

}  // namespace ORVEL
