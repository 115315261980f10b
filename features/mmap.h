// Whole-file memory mapping, read-only for models or read-write.
//
// A model is mapped rather than read so that loading costs no parsing and
// pages come in only as lookups touch them. The failure texts name the
// calls of the platform the model format comes from (CreateFile,
// CreateFileMapping, MapViewOfFile): callers and users match them, so each
// POSIX step reports under the call it stands in for.
#ifndef ORVEL_FEATURES_MMAP_H_
#define ORVEL_FEATURES_MMAP_H_

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/error_log.h"
#include "support/file_check.h"

namespace ORVEL {

template <class T>
class Mmap {
 public:
  Mmap() = default;
  ~Mmap() { close(); }

  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;

  // Maps the whole existing file `filename`: mode "r" read-only, "r+" read
  // and write (changes reach the file). Closes any earlier mapping first.
  // On failure everything is closed again, the reason is appended to what()
  // and the result is false.
  bool open(const char* filename, const char* mode = "r") {
    close();
    if (!map(filename, mode)) {
      close();
      return false;
    }
    return true;
  }

  // Releases the view and the file; safe when nothing is open.
  void close() {
    if (text != nullptr && shared_) {
      releaseSharedView(text);
      text = nullptr;
    } else if (text != nullptr) {
      unwatchMapping(text);
      ::munmap(text, length_);
      text = nullptr;
    }
    shared_ = false;
    length_ = 0;
    hMap = false;
    if (hFile != INVALID_HANDLE_VALUE) {
      ::close(hFile);
      hFile = INVALID_HANDLE_VALUE;
    }
  }

  T* begin() { return text; }
  T* end() { return text + length_ / sizeof(T); }
  // File size in bytes; 0 when closed.
  size_t size() const { return length_; }

  const char* what() const { return what_.what(); }
  const char* file_name() const { return file_name_.c_str(); }

 private:
  static constexpr int INVALID_HANDLE_VALUE = -1;

  // The steps of open(); a false result leaves the cleanup to the caller.
  bool map(const char* filename, const char* mode) {
    file_name_ = filename != nullptr ? filename : "";

    int flags = 0;
    int prot = 0;
    if (mode != nullptr && std::strcmp(mode, "r") == 0) {
      flags = O_RDONLY;
      prot = PROT_READ;
    } else if (mode != nullptr && std::strcmp(mode, "r+") == 0) {
      flags = O_RDWR;
      prot = PROT_READ | PROT_WRITE;
    } else {
      CHECK_OR_RETURN(what_, false, false, "mmap", 112,
                      "unknown open mode:", file_name_);
    }

    // Read-only opens are checked first without blocking: a FIFO in the
    // model's place would wait for a writer for ever.
    bool not_regular = false;
    hFile = flags == O_RDONLY ? openRegularFile(file_name_.c_str(), &not_regular)
                              : ::open(file_name_.c_str(), flags | O_CLOEXEC);
    if (not_regular) {
      // Reported as any other file that cannot be mapped (a directory).
      what_.fail("mmap", 123, "hMap", "CreateFileMapping() failed: ",
                 file_name_);
      return false;
    }
    CHECK_OR_RETURN(what_, hFile != INVALID_HANDLE_VALUE, false, "mmap", 117,
                    "CreateFile() failed: ", file_name_);

    // POSIX maps straight from the descriptor, so the mapping object is
    // only the knowledge that the file is a regular one with bytes to map
    // (an empty file cannot be mapped on the original platform either).
    struct stat st;
    if (::fstat(hFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
      length_ = static_cast<size_t>(st.st_size);
      hMap = true;
    }
    CHECK_OR_RETURN(what_, hMap, false, "mmap", 123,
                    "CreateFileMapping() failed: ", file_name_);

    if (prot == PROT_READ) {
      // Several taggers of one model share its view.
      text = static_cast<T*>(mapSharedView(hFile, length_, file_name_));
      shared_ = text != nullptr;
    } else {
      void* view = ::mmap(nullptr, length_, prot, MAP_SHARED, hFile, 0);
      text = view != MAP_FAILED ? static_cast<T*>(view) : nullptr;
      // A model cut short while mapped faults on its missing pages.
      if (text != nullptr) watchMapping(text, length_, file_name_);
    }
    CHECK_OR_RETURN(what_, text, false, "mmap", 126,
                    "MapViewOfFile() failed: ", file_name_);
    return true;
  }

  T* text = nullptr;
  size_t length_ = 0;
  std::string file_name_;
  ErrorLog what_;
  int hFile = INVALID_HANDLE_VALUE;
  bool hMap = false;
  bool shared_ = false;  // text is a shared read-only view
};

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_MMAP_H_
