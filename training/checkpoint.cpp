#include "training/checkpoint.h"

#include <cstring>
#include <sstream>

namespace ORVEL {

std::string CheckpointIdentity::mismatch(
    const CheckpointIdentity& other) const {
  std::ostringstream os;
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

}  // namespace ORVEL
