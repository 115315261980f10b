// What the fault tests share: running a program in a directory with its
// exit status and standard error, the names a directory holds, and a
// small tmpfs that can be filled up (root only), where a full disk shows
// as on a real one: late, at a flush or at the close.
#ifndef ORVEL_TESTS_HELPERS_FAULT_FS_H_
#define ORVEL_TESTS_HELPERS_FAULT_FS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace ORVEL {
namespace testing {

struct Outcome {
  int status;       // exit status, 128 + n for a death by signal n
  std::string err;  // standard error
};

// Runs a shell command in `dir`, standard output dropped, standard error
// kept (with the program's standard output when `merge_output` is set,
// for the recogniser, which prints its errors there too).
Outcome runIn(const std::string& dir, const std::string& command,
              bool merge_output = false);

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const std::string& dir);

const size_t kPage = 4096;

class SmallFs {
 public:
  SmallFs() = default;
  ~SmallFs();
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  // Mounts a tmpfs of `bytes` at `path` (made here); false to skip.
  bool mount(const std::string& path, size_t bytes);
  // Fills it, then frees `pages` pages of it again; false on failure.
  bool fill(size_t pages);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace testing
}  // namespace ORVEL

#endif  // ORVEL_TESTS_HELPERS_FAULT_FS_H_
