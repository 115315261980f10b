/*
 * Numbers each distinct bit path as a cluster, points character codes at those numbers and stores
 * the path prefixes the cluster columns show. Loading reads the whole file and parses it into a
 * fresh table, which replaces the current one only after the last line has passed. A cluster's
 * number is also its position in prefixes_, in runs of kClusterColumns, so clusters_ and prefixes_
 * have to grow together.
 */
#include "features/clusters.h"

#include <cstring>

#include "features/evidence.h"
#include "support/file_check.h"

namespace ORVEL {

// Cluster 0 gets its prefixes before any path is added, so text() needs no special case for it.
ClusterTable::ClusterTable() : cluster_of_(1 << 16, 0) {
  for (size_t c = 0; c < kClusterColumns; ++c)
    prefixes_.push_back(store(kUnknownClusterPath, sizeof kUnknownClusterPath - 1));
}

ClusterTable::Prefix ClusterTable::store(const char* text, size_t length) {
  const Prefix p{static_cast<uint32_t>(blocks_.size()), static_cast<uint32_t>(length)};
  // The extra block guarantees a NUL after the text: 15 bytes take one block, 16 take two. Growth
  // may move the blocks, hence an index in Prefix, not a pointer.
  blocks_.resize(blocks_.size() + length / 16 + 1, Block{});
  std::memcpy(blocks_[p.block].bytes, text, length);
  return p;
}

uint32_t ClusterTable::clusterOfPath(const std::string& path) {
  const auto found = clusters_.find(path);
  if (found != clusters_.end()) return found->second;
  // The first path becomes cluster 1, with its prefixes at indices 4 to 7.
  const uint32_t cluster = static_cast<uint32_t>(clusters_.size()) + 1;
  clusters_.emplace(path, cluster);
  for (size_t c = 0; c < kClusterColumns; ++c) {
    // Path 01101 gives 0110 in the 4-bit column and stays whole in the others.
    const size_t bits = kClusterPrefixBits[c];
    prefixes_.push_back(store(path.data(), bits == 0 ? path.size()
                                                     : std::min(bits, path.size())));
  }
  return cluster;
}

bool ClusterTable::add(unsigned code, const std::string& path) {
  if (path.empty() || path.size() > kMaxPathBits ||
      path.find_first_not_of("01") != std::string::npos)
    return false;
  uint32_t& cluster = cluster_of_[code & 0xffff];
  // Must precede the assignment: only a character still at 0 is new, and a replaced path is not
  // counted again.
  characters_ += cluster == 0;
  cluster = clusterOfPath(path);
  return true;
}

namespace {

// The fields of a line, cut at blanks and tabs.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t k = 0;
  for (;;) {
    k = line.find_first_not_of(" \t", k);
    if (k == std::string::npos) return fields;
    const size_t end = line.find_first_of(" \t", k);
    fields.push_back(line.substr(k, end - k));
    if (end == std::string::npos) return fields;
    k = end;
  }
}

// One of the recogniser's characters: a byte below 0x81 or above 0xfe, or
// a lead byte from 0x81 to 0xfe and the byte after it.
bool oneCharacter(const std::string& s) {
  if (s.size() == 1) {
    const unsigned char b = static_cast<unsigned char>(s[0]);
    return b < 0x81 || b > 0xfe;
  }
  const unsigned char lead = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
  return s.size() == 2 && lead >= 0x81 && lead <= 0xfe;
}

}  // namespace

bool ClusterTable::load(const std::string& path, std::string* error) {
  std::string text;
  if (!readRegularFile(path, &text, error)) return false;
  return parse(text.data(), text.size(), path, error);
}

bool ClusterTable::parse(const char* data, size_t size, const std::string& path,
                         std::string* error) {
  ClusterTable table;
  std::string line;
  size_t number = 0;
  const char* const end = data + size;
  for (const char* at = data; at < end;) {
    const char* stop = static_cast<const char*>(
        std::memchr(at, '\n', static_cast<size_t>(end - at)));
    // The last line may lack its newline.
    if (stop == nullptr) stop = end;
    line.assign(at, static_cast<size_t>(stop - at));
    at = stop < end ? stop + 1 : end;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = fieldsOf(line);
    // Blank lines are skipped after being counted, so reported line numbers match the file.
    if (fields.empty()) continue;
    const auto fail = [&](const std::string& reason) {
      *error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    };
    if (fields.size() > 3 || fields.size() < 2 || !oneCharacter(fields[0]) ||
        (fields.size() == 3 &&
         fields[2].find_first_not_of("0123456789") != std::string::npos))
      return fail("expected \"CHARACTER PATH\" or \"CHARACTER PATH COUNT\", one character");
    const unsigned code = characterCode(fields[0]);
    // add() would silently replace the earlier path, so duplicates are caught first.
    if (table.clusterOf(code) != 0) return fail("the character is given twice");
    if (!table.add(code, fields[1]))
      return fail("a path is 1 to " + std::to_string(kMaxPathBits) + " bits of 0 and 1");
  }
  *this = std::move(table);
  return true;
}

}  // namespace ORVEL
