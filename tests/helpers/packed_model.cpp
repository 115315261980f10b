/*
 * Model files are put together in memory from maps of features and weights, in two layouts: one
 * with block sizes fixed by the standard, one whose header carries the sizes. Both get their trie
 * from DoubleArray, fed with the sorted keys of a std::map. The temporary directories handed out
 * here are noted in one process-wide list, which removes them at exit.
 */
#include "helpers/packed_model.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "features/darts.h"
#include "features/feature_index.h"

namespace ORVEL {
namespace testing {

size_t packedModelSize(int standard) {
  // `standard` indexes the table directly, so it must be one of the table's entries.
  const StandardGeometry& g = kStandardGeometry[standard];
  return g.trie_bytes + sizeof(float) * g.maxid;
}

bool writePackedModel(const std::string& path, const PackedModel& model) {
  const StandardGeometry& g = kStandardGeometry[model.standard];
  std::vector<const char*> keys;
  std::vector<int> values;
  for (const auto& kv : model.features) {  // std::map keeps byte order
    keys.push_back(kv.first.c_str());
    values.push_back(kv.second);
  }
  // The block keeps its full size however small the trie is, so the weights always start at byte
  // trie_bytes; without features it stays all zero.
  std::string trie(g.trie_bytes, '\0');
  if (!keys.empty()) {
    DoubleArray da;
    if (da.build(keys.size(), keys.data(), nullptr, values.data()) != 0)
      return false;
    if (da.total_size() > trie.size()) return false;
    trie.replace(0, da.total_size(),
                 reinterpret_cast<const char*>(da.array()), da.total_size());
  }
  std::vector<float> weights(g.maxid, 0.0f);
  for (const auto& kv : model.weights) {
    // Bad indexes are refused before the file is opened, so a file already at `path` stays
    // untouched.
    if (kv.first >= weights.size()) return false;
    weights[kv.first] = kv.second;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(trie.data(), static_cast<std::streamsize>(trie.size()));
  out.write(reinterpret_cast<const char*>(weights.data()),
            static_cast<std::streamsize>(weights.size() * sizeof(float)));
  // Closed before the state is tested, because a write error may show only when the last buffer is
  // flushed.
  out.close();
  return static_cast<bool>(out);
}

std::string trainedModelBytes(const TrainedModel& model) {
  // Each string ends in a NUL, and the templates take the padding that makes both lists together a
  // multiple of 4. Labels "B" and "I" fill 4 bytes and a template "B" 2, so two more NULs follow.
  // The trie then starts at 36 + 4 + 4 = byte 44, and the floats behind it stay aligned too.
  std::string labels, templates;
  for (const std::string& l : model.labels) labels += l + '\0';
  for (const std::string& t : model.templates) templates += t + '\0';
  while ((labels.size() + templates.size()) % 4) templates += '\0';
  std::vector<const char*> keys;
  std::vector<int> values;
  for (const auto& kv : model.features) {
    keys.push_back(kv.first.c_str());
    values.push_back(kv.second);
  }
  DoubleArray da;
  if (!keys.empty() &&
      da.build(keys.size(), keys.data(), nullptr, values.data()) != 0)
    return std::string();
  std::string out;
  auto put32 = [&out](uint32_t v) {
    // Numbers are stored in the byte order of the machine running the test.
    out.append(reinterpret_cast<const char*>(&v), 4);
  };
  put32(100);
  put32(0);
  out.append(reinterpret_cast<const char*>(&model.cost_factor), 8);
  put32(static_cast<uint32_t>(model.weights.size()));
  put32(model.xsize);
  put32(static_cast<uint32_t>(da.total_size()));
  put32(static_cast<uint32_t>(labels.size()));
  out += labels;
  put32(static_cast<uint32_t>(templates.size()));
  out += templates;
  if (da.total_size())
    out.append(reinterpret_cast<const char*>(da.array()), da.total_size());
  out.append(reinterpret_cast<const char*>(model.weights.data()),
             model.weights.size() * sizeof(float));
  return out;
}

namespace {

// The directories made by this process, removed when it exits: a test's
// packed models are tens of megabytes each, and runs add up. A forked
// child (a death test) inherits the list but leaves it to its parent.
class TempDirs {
 public:
  ~TempDirs() {
    if (getpid() != owner_) return;
    // With an error code remove_all doesn't throw on a file system error, and one failing
    // directory doesn't keep the others from being removed.
    std::error_code ignored;
    for (const std::string& dir : dirs_) std::filesystem::remove_all(dir, ignored);
  }
  void add(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back(dir);
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

// Built at the first call and destroyed at normal exit; a process ended by a signal or _exit
// leaves its directories behind.
TempDirs& tempDirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string makeTempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/orvel-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* dir = mkdtemp(buffer.data());
  if (!dir) return std::string();
  tempDirs().add(dir);
  return dir;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace testing
}  // namespace ORVEL
