/*
 * Turns a trainer's model file into the fixed layout the recogniser maps. The input is read whole
 * into memory and parsed into a view that points into those bytes, then compared with the label
 * names and size limits of the chosen standard. Only the trie and the weights are written out,
 * each followed by zeros up to its fixed size. Each stage relies on the one before: the buffer
 * must outlive the view, and a model must have been parsed before it is compared or written.
 */
#include "ner_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "features/model_format.h"
#include "support/atomic_file.h"

namespace ORVEL {

namespace {

// Builds the value byte by byte, lowest first, so neither the alignment of `p` nor the host's byte
// order matters. The unsigned view keeps bytes above 0x7F from being sign-extended.
uint32_t readU32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 |
         uint32_t(u[3]) << 24;
}

int32_t readI32(const char* p) {
  const uint32_t u = readU32(p);
  int32_t v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}

double readF64(const char* p) {
  // The low word comes first in the file; memcpy then reinterprets the bits without breaking
  // aliasing rules.
  const uint64_t u = uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32;
  double v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}

// Splits a block of NUL-ended strings; false when the last one has no NUL.
bool splitNulBlock(const char* p, size_t size, std::vector<std::string>* out) {
  out->clear();
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (p[i] == '\0') {
      out->emplace_back(p + start, i - start);
      start = i + 1;
    }
  }
  // `start` equals `size` only if the last byte was a NUL, or if the block is empty. Text after
  // the last NUL is not added to `out`.
  return start == size;
}

std::string bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

void writeZeros(AtomicFile* out, uint64_t n) {
  static const char zeros[65536] = {};
  while (n > 0) {
    // Writes in pieces of at most 65536 bytes: 70000 zeros go out as 65536 and then 4464.
    const size_t chunk = n < sizeof(zeros) ? static_cast<size_t>(n) : sizeof(zeros);
    out->write(zeros, chunk);
    n -= chunk;
  }
}

}  // namespace

DecoderGeometry decoderGeometry(NerStandard standard) {
  // The fields are weights, trie bytes and labels. Both trie sizes are whole numbers of 8-byte
  // units, 308489 for msra and 608841 for velka, so padding never ends inside a unit.
  if (standard == NerStandard::kMsra) return {2094142, 2467912, 19};
  return {3616176, 4870728, 16};
}

NerStandard standardForModelName(const std::string& name) {
  // The length test keeps the subtraction from wrapping; a name shorter than six characters counts
  // as velka.
  const std::string tail = name.size() >= 6 ? name.substr(name.size() - 6) : "";
  return tail == "sra3ne" ? NerStandard::kMsra : NerStandard::kVelka;
}

// Walks a double array from the base of unit 0. Each key byte leads to one unit, whose check must
// equal the base the step came from; that is how a unit belonging to another parent is told apart.
int32_t trieLookup(const char* bytes, size_t units, const std::string& key) {
  auto base = [bytes](uint64_t i) { return readI32(bytes + i * kTrieUnitBytes); };
  auto check = [bytes](uint64_t i) {
    return readU32(bytes + i * kTrieUnitBytes + 4);
  };
  if (units == 0) return -1;
  uint32_t b = static_cast<uint32_t>(base(0));
  for (unsigned char c : key) {
    // The extra 1 keeps offset 0 free for the end of a key. The sum is 64 bits wide, so a negative
    // base, seen as a huge unsigned number, fails the range test instead of wrapping back into the
    // array.
    const uint64_t p = uint64_t(b) + c + 1;
    if (p >= units || check(p) != b) return -1;
    b = static_cast<uint32_t>(base(p));
  }
  // The unit at offset 0 marks the end of a stored key, so a mere prefix of a longer key fails
  // here. Values are stored as -(value + 1), which keeps them negative: a base of -5 gives 4.
  if (b >= units || check(b) != b || base(b) >= 0) return -1;
  return -base(b) - 1;
}

// Reads the blocks in file order, with `offset` at the start of the next one. Each size is
// compared with `size - offset` before `offset` moves, so `offset` never passes `size` and the
// subtraction cannot wrap. The model's trie and weights point into `data`, which must stay alive
// as long as they are used.
bool parseTrainedModel(const char* data, size_t size, TrainedModel* model,
                       std::string* error) {
  *model = TrainedModel();
  const std::string in_file = " in a file of " + bytes(size);
  if (size < kModelHeaderBytes) {
    *error = "too short for a trained model header (" + bytes(size) + ")";
    return false;
  }
  const int32_t version = readI32(data + kModelVersionAt);
  if (version != kModelVersion) {
    *error = "not a trained model: version field is " +
             std::to_string(version) + ", expected " + std::to_string(kModelVersion);
    return false;
  }
  model->cost_factor = readF64(data + kModelCostFactorAt);
  model->maxid = readU32(data + kModelMaxIdAt);
  model->xsize = readU32(data + kModelXSizeAt);
  model->trie_bytes = readU32(data + kModelTrieBytesAt);
  const uint64_t label_bytes = readU32(data + kModelLabelBytesAt);

  uint64_t offset = kModelHeaderBytes;
  if (label_bytes == 0 || label_bytes > size - offset) {
    *error = "label block of " + bytes(label_bytes) + " at byte " +
             std::to_string(kModelHeaderBytes) + " does not fit" + in_file;
    return false;
  }
  if (!splitNulBlock(data + offset, label_bytes, &model->labels)) {
    *error = "label block does not end with a NUL byte";
    return false;
  }
  offset += label_bytes;
  if (size - offset < kModelTemplateSizeBytes) {
    *error = "file ends before the template block size" + in_file;
    return false;
  }
  const uint64_t template_bytes = readU32(data + offset);
  offset += kModelTemplateSizeBytes;
  if (template_bytes > size - offset) {
    *error = "template block of " + bytes(template_bytes) + " at byte " +
             std::to_string(offset) + " does not fit" + in_file;
    return false;
  }
  // The sum of the two blocks must be a multiple of 4: labels of 190 bytes go with templates of
  // 1282, not 1280.
  if ((label_bytes + template_bytes) % kModelBlockAlign != 0) {
    *error = "label and template blocks (" + bytes(label_bytes) + " + " +
             bytes(template_bytes) + ") do not end on a 4-byte boundary";
    return false;
  }
  // The block ends in padding NULs, which would read as empty lines.
  splitNulBlock(data + offset, template_bytes, &model->templates);
  // Only empty strings at the end are dropped; one between two templates stays.
  while (!model->templates.empty() && model->templates.back().empty()) {
    model->templates.pop_back();
  }
  offset += template_bytes;
  if (model->trie_bytes == 0 || model->trie_bytes % kTrieUnitBytes != 0) {
    *error = "trie block size " + bytes(model->trie_bytes) +
             " is not a positive multiple of 8";
    return false;
  }
  if (model->trie_bytes > size - offset) {
    *error = "trie block of " + bytes(model->trie_bytes) + " at byte " +
             std::to_string(offset) + " does not fit" + in_file;
    return false;
  }
  model->trie = data + offset;
  offset += model->trie_bytes;
  // Widened first, since a large count times 4 would overflow 32 bits. The weights must fill the
  // rest of the file exactly, so both a truncated file and trailing bytes are refused.
  const uint64_t weight_bytes = uint64_t(model->maxid) * 4;
  if (model->maxid == 0 || weight_bytes != size - offset) {
    *error = "weight count " + std::to_string(model->maxid) + " needs " +
             bytes(weight_bytes) + " but " + bytes(size - offset) +
             " follow the trie";
    return false;
  }
  model->weights = data + offset;
  // Read as unsigned, so a negative root base also counts as outside. Deeper units are not
  // examined here; trieLookup tests its range at each step.
  const uint64_t root = static_cast<uint32_t>(readI32(model->trie));
  if (root >= model->trie_bytes / kTrieUnitBytes) {
    *error = "trie root points outside the trie block";
    return false;
  }
  return true;
}

bool checkModelFits(const TrainedModel& model, NerStandard standard,
                    std::string* error) {
  const DecoderGeometry g = decoderGeometry(standard);
  const std::string who = std::string("the ") + nerStandardName(standard) + " recogniser";
  // Equal counts also make the indexing in the loop below valid.
  if (model.labels.size() != g.labels) {
    *error = "model has " + std::to_string(model.labels.size()) +
             " labels, " + who + " expects " + std::to_string(g.labels) +
             " (train on a column file made by ner-corpus for this standard)";
    return false;
  }
  const std::vector<std::string> names = nerLabelNames(standard);
  for (size_t i = 0; i < names.size(); ++i) {
    // The recogniser knows labels by index alone, so the same names in another order would put the
    // wrong markup on characters.
    if (model.labels[i] != names[i]) {
      *error = "label " + std::to_string(i) + " is \"" + model.labels[i] +
               "\" where " + who + " expects \"" + names[i] + "\"";
      return false;
    }
  }
  // Both limits are gathered before failing, so one message tells the user everything a higher
  // cut-off has to bring down.
  std::string limits;
  if (model.trie_bytes > g.trie_bytes) {
    limits = "trie of " + bytes(model.trie_bytes) + " is larger than the " +
             bytes(g.trie_bytes) + " " + who + " maps";
  }
  if (model.maxid > g.weights) {
    if (!limits.empty()) limits += ", and ";
    limits += std::to_string(model.maxid) + " weights are more than the " +
              std::to_string(g.weights) + " " + who + " reads";
  }
  if (!limits.empty()) {
    *error = "model does not fit: " + limits +
             "; train with a higher frequency cut-off (orvel-learn -f)";
    return false;
  }
  return true;
}

bool writeDecoderModel(const TrainedModel& model, NerStandard standard,
                       const std::string& path, std::string* error) {
  const DecoderGeometry g = decoderGeometry(standard);
  // Tested here too because the padding sizes below are unsigned differences, which would wrap to
  // enormous lengths for a model that is too large.
  if (model.trie_bytes > g.trie_bytes || model.maxid > g.weights) {
    *error = "model does not fit the " + std::string(nerStandardName(standard)) +
             " geometry";
    return false;
  }
  // The temporary file lives beside the target so that the rename stays
  // within one file system; a model the recogniser maps is on the disk
  // before it replaces the old one.
  AtomicFile out(path);
  if (!out) {
    const size_t slash = path.rfind('/');
    // A path without a slash means the current directory, and "/model" leaves an empty string,
    // shown as "/".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    *error = "cannot create a temporary file in " + (dir.empty() ? "/" : dir) +
             ": " + std::strerror(errno);
    return false;
  }
  // Weights begin at a fixed offset, so the trie's padding must come before them. For msra a trie
  // of 2000000 bytes is followed by 467912 zeros, and the weights start at byte 2467912.
  out.write(model.trie, model.trie_bytes);
  writeZeros(&out, uint64_t(g.trie_bytes) - model.trie_bytes);
  out.write(model.weights, size_t(model.maxid) * 4);
  writeZeros(&out, (uint64_t(g.weights) - model.maxid) * 4);
  const std::string temp = out.writtenName();
  // The results of the writes above are not looked at one by one; this is where a failure stops
  // the run, before the target is replaced.
  if (!out.finish(true)) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  if (!out.publish()) {
    *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool packModel(const std::string& trained_path, NerStandard standard,
               const std::string& out_path, PackSummary* summary,
               std::string* error) {
  // Done before any reading, because the recogniser chooses the geometry from the name alone and
  // would map a misnamed file with the wrong sizes.
  if (standardForModelName(out_path) != standard) {
    *error = out_path + ": the recogniser would read a file of this name with the " +
             nerStandardName(standardForModelName(out_path)) +
             " geometry; name msra models ...sra3ne and velka models ...lka3ne";
    return false;
  }
  std::ifstream in(trained_path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + trained_path + ": " + std::strerror(errno);
    return false;
  }
  // `model` will point into this string, so it has to live until writeDecoderModel returns. The
  // extra parentheses stop the line from being parsed as a function declaration.
  const std::string data((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + trained_path;
    return false;
  }
  TrainedModel model;
  if (!parseTrainedModel(data.data(), data.size(), &model, error) ||
      !checkModelFits(model, standard, error)) {
    *error = trained_path + ": " + *error;
    return false;
  }
  if (!writeDecoderModel(model, standard, out_path, error)) return false;
  // The summary is filled only on success; after a failure it holds what the caller put there.
  summary->labels = model.labels.size();
  summary->weights = model.maxid;
  summary->trie_bytes = model.trie_bytes;
  summary->geometry = decoderGeometry(standard);
  return true;
}

}  // namespace ORVEL
