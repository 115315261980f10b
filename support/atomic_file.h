// Files that replace their target only once complete.
#ifndef ORVEL_SUPPORT_ATOMIC_FILE_H_
#define ORVEL_SUPPORT_ATOMIC_FILE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/file_check.h"

namespace ORVEL {

// A file being written whole (a model, a checkpoint): the bytes go to a
// fresh temporary file in the target's directory, which replaces the
// target only once every write and the close have succeeded. Dropped unfinished, the temporary file is
// removed and the target stays as it was.
class AtomicFile {
 public:
  // Creates the temporary file; test the object for success.
  explicit AtomicFile(const std::string& target) : target_(target) { open(); }
  ~AtomicFile() {
    if (fp_) std::fclose(fp_);
    if (!temp_.empty()) {
      std::remove(temp_.c_str());
      unwatchTempFile(temp_);
    }
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  explicit operator bool() const { return fp_ != nullptr; }

  void write(const void* data, size_t size) {
    if (ok_ && size && std::fwrite(data, 1, size, fp_) != size) ok_ = false;
  }

  template <class T>
  void put(T value) {
    write(&value, sizeof(value));
  }

  void print(const char* format, ...) {
    if (!ok_) return;
    va_list args;
    va_start(args, format);
    if (std::vfprintf(fp_, format, args) < 0) ok_ = false;
    va_end(args);
  }

  // Flushes and closes the file: true when every byte reached it, and
  // with `durable` the disk too.
  bool finish(bool durable = false) {
    bool ok = ok_ && std::fflush(fp_) == 0 && !std::ferror(fp_) &&
              (!durable || ::fsync(::fileno(fp_)) == 0);
    if (std::fclose(fp_) != 0) ok = false;
    fp_ = nullptr;
    return ok;
  }

  // The file the bytes go to: the temporary one, or the target itself
  // when it is written in place.
  const std::string& writtenName() const { return temp_.empty() ? target_ : temp_; }

  // Moves the finished file over the target.
  bool publish() {
    if (temp_.empty()) return true;  // written in place
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    unwatchTempFile(temp_);
    temp_.clear();
    return true;
  }

 private:
  void open() {
    // A device or a pipe is written in place: a rename would put a plain
    // file where the node was. A symbolic link is followed, so the file it
    // names is replaced and the link stays.
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        fp_ = std::fopen(target_.c_str(), "wb");
        return;
      }
      if (char* resolved = ::realpath(target_.c_str(), nullptr)) {
        target_ = resolved;
        std::free(resolved);
      }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16 && !fp_; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), ".tmp%08x",
                    static_cast<unsigned>(random()));
      const std::string name = target_ + suffix;
      // "x": never take over a file that is already there.
      fp_ = std::fopen(name.c_str(), "wbx");
      if (fp_) {
        temp_ = name;
        // An interrupted run must not leave it behind.
        watchTempFile(temp_);
      } else if (errno != EEXIST) {
        break;
      }
    }
  }

  std::string target_;
  std::string temp_;
  std::FILE* fp_ = nullptr;
  bool ok_ = true;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_ATOMIC_FILE_H_
