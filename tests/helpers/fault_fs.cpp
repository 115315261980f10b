/*
 * Shell commands are run with their error text going through a file in the working directory, and
 * a size-limited tmpfs is mounted, filled and detached again. The mount must succeed before the
 * fill, and the destructor undoes only a mount that succeeded.
 */
#include "helpers/fault_fs.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace testing {

namespace fs = std::filesystem;

Outcome runIn(const std::string& dir, const std::string& command,
              bool merge_output) {
  // `dir` must be absolute, since this path is used again after the shell's cd, and hold no single
  // quote.
  const std::string err = dir + "/err.txt";
  const std::string line = "cd '" + dir + "' && " + command +
                           (merge_output ? " > '" + err + "' 2>&1"
                                         : " > /dev/null 2> '" + err + "'");
  const int raw = std::system(line.c_str());
  // The shell reports a child killed by signal n as status 128 + n.
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, readFile(err)};
  // Removed so that a later namesIn(dir) doesn't list it.
  fs::remove(err);
  return r;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

SmallFs::~SmallFs() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallFs::mount(const std::string& path, size_t bytes) {
  if (::geteuid() != 0) return false;
  path_ = path;
  fs::create_directory(path_);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return false;
  mounted_ = true;
  return true;
}

bool SmallFs::fill(size_t pages) {
  const std::string filler = path_ + "/filler";
  std::FILE* f = std::fopen(filler.c_str(), "wb");
  if (!f) return false;
  // Without a buffer each fwrite reaches the file system, so a full disk shows at once as a short
  // count.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(kPage, 'f');
  size_t written = 0;
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size())
    written += block.size();
  std::fclose(f);
  if (written < pages * kPage) return false;
  // After 16 whole blocks, fill(2) cuts the filler to 14 * 4096 = 57344 bytes.
  fs::resize_file(filler, written - pages * kPage);
  return true;
}

}  // namespace testing
}  // namespace ORVEL
