#include "helpers/packed_model.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "features/darts.h"
#include "features/feature_index.h"

namespace ORVEL {
namespace testing {

size_t packedModelSize(int standard) {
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
    if (kv.first >= weights.size()) return false;
    weights[kv.first] = kv.second;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(trie.data(), static_cast<std::streamsize>(trie.size()));
  out.write(reinterpret_cast<const char*>(weights.data()),
            static_cast<std::streamsize>(weights.size() * sizeof(float)));
  out.close();
  return static_cast<bool>(out);
}

std::string makeTempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/orvel-" + tag + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* dir = mkdtemp(buffer.data());
  return dir ? std::string(dir) : std::string();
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
