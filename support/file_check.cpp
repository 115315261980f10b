#include "support/file_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/huge_pages.h"

namespace ORVEL {

namespace {

// The identity of a file in use, or false when there is none to compare.
bool identify(const FileUse& use, struct stat* st) {
  if (use.fd >= 0)
    return ::fstat(use.fd, st) == 0 && S_ISREG(st->st_mode);
  return !use.name.empty() && ::stat(use.name.c_str(), st) == 0;
}

}  // namespace

bool findClobber(const std::vector<FileUse>& reads,
                 const std::vector<FileUse>& writes, size_t* read,
                 size_t* written) {
  std::vector<struct stat> out(writes.size());
  std::vector<char> known(writes.size());
  for (size_t w = 0; w < writes.size(); ++w) known[w] = identify(writes[w], &out[w]);
  for (size_t r = 0; r < reads.size(); ++r) {
    struct stat in;
    if (!identify(reads[r], &in)) continue;
    for (size_t w = 0; w < writes.size(); ++w) {
      if (!known[w] || in.st_dev != out[w].st_dev || in.st_ino != out[w].st_ino)
        continue;
      *read = r;
      *written = w;
      return true;
    }
  }
  return false;
}

std::vector<FileUse> standardWrites(const std::string& shown_out,
                                    const std::string& shown_err) {
  return {standardStream(1, shown_out), standardStream(2, shown_err)};
}

bool sameFile(const std::string& a, const std::string& b) {
  size_t r, w;
  return findClobber({namedFile(a)}, {namedFile(b)}, &r, &w);
}

std::string sameFileAs(const std::string& output,
                       const std::vector<std::string>& inputs) {
  std::vector<FileUse> reads;
  for (const std::string& input : inputs)
    reads.push_back(namedFile(input == "-" ? std::string() : input));
  size_t r, w;
  return findClobber(reads, {namedFile(output)}, &r, &w) ? inputs[r] : std::string();
}

int openRegularFile(const char* path, bool* not_regular) {
  *not_regular = false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *not_regular = true;
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

// The handler reads only these: atomic pointers to NUL-ended copies that
// stay alive while they are published.
const int kSlots = 8;
std::atomic<char*> watched[kSlots];
std::mutex watch_mutex;  // taken by watch and unwatch, never by the handler

extern "C" void removeWatchedAndDie(int sig) {
  for (std::atomic<char*>& slot : watched) {
    const char* name = slot.load();
    if (name) ::unlink(name);
  }
  // Ends the process by the same signal, so the parent sees what it sent.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO))
      continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = removeWatchedAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

bool watchTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  installHandlers();
  for (std::atomic<char*>& slot : watched) {
    if (slot.load()) continue;
    char* copy = ::strdup(path.c_str());
    if (!copy) return false;
    slot.store(copy);
    return true;
  }
  return false;
}

void unwatchTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  for (std::atomic<char*>& slot : watched) {
    char* name = slot.load();
    if (!name || path != name) continue;
    slot.store(nullptr);
    std::free(name);
    return;
  }
}

namespace {

struct Mapping {
  const char* begin;
  size_t length;
  std::string message;  // the whole line the handler writes
};

std::atomic<Mapping*> mappings[kSlots];

extern "C" void reportMappedFileChanged(int sig, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (std::atomic<Mapping*>& slot : mappings) {
    const Mapping* m = slot.load();
    if (!m || at < m->begin || at >= m->begin + m->length) continue;
    ssize_t ignored = ::write(2, m->message.data(), m->message.size());
    (void)ignored;
    ::_exit(255);
  }
  // Not ours: the fault repeats on return and takes its default action.
  ::signal(sig, SIG_DFL);
}

}  // namespace

bool watchMapping(const void* begin, size_t length, const std::string& path) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  static bool installed = false;
  if (!installed) {
    installed = true;
    struct sigaction old;
    if (::sigaction(SIGBUS, nullptr, &old) == 0 &&
        old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
      struct sigaction action;
      std::memset(&action, 0, sizeof(action));
      action.sa_sigaction = reportMappedFileChanged;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      ::sigaction(SIGBUS, &action, nullptr);
    }
  }
  for (std::atomic<Mapping*>& slot : mappings) {
    if (slot.load()) continue;
    slot.store(new Mapping{static_cast<const char*>(begin), length,
                           "file changed while mapped: " + path + "\n"});
    return true;
  }
  return false;
}

void unwatchMapping(const void* begin) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  for (std::atomic<Mapping*>& slot : mappings) {
    Mapping* m = slot.load();
    if (!m || m->begin != begin) continue;
    slot.store(nullptr);
    delete m;
    return;
  }
}

namespace {

// madvise's MADV_COLLAPSE (Linux 6.1), which older headers lack; an older
// system refuses it.
#ifdef MADV_COLLAPSE
const int kCollapseAdvice = MADV_COLLAPSE;
#else
const int kCollapseAdvice = 25;
#endif

// A check of a range in parts, taken by the holders that ask for it.
struct PartedCheck {
  explicit PartedCheck(size_t n) : parts(n) {}
  const size_t parts;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> failed{false};
};

struct SharedView {
  dev_t device;
  ino_t inode;
  size_t length;
  void* view;
  size_t holders;
  // The checks running, by range, and the ranges found sound.
  std::vector<std::pair<std::pair<size_t, size_t>, std::shared_ptr<PartedCheck> > > running;
  std::vector<std::pair<size_t, size_t> > sound;
};
std::mutex view_mutex;
std::vector<SharedView>& sharedViews() {
  static std::vector<SharedView>* views = new std::vector<SharedView>();
  return *views;
}

}  // namespace

void* mapSharedView(int fd, size_t length, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  void* view = nullptr;
  {
    std::lock_guard<std::mutex> lock(view_mutex);
    std::vector<SharedView>& views = sharedViews();
    for (SharedView& v : views) {
      if (v.device == st.st_dev && v.inode == st.st_ino && v.length == length) {
        ++v.holders;
        return v.view;
      }
    }
    view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return nullptr;
    // A model cut short while mapped faults on its missing pages.
    watchMapping(view, length, path);
    views.push_back(SharedView{st.st_dev, st.st_ino, length, view, 1, {}, {}});
  }
  // A model's weights are read at random, tens of megabytes of them: on
  // pages of 4 kB nearly every read of a decoder missed the address
  // translation caches (a tenth of the decoding time with the shipped msra
  // model). The file's cached pages are made huge ones, once for as long
  // as the system keeps them (some 2 ms a megabyte the first time, nothing
  // after, and every later mapping of the file has them). Advice only:
  // a system that cannot leaves the pages as they are.
  if (length >= kHugePageBytes) ::madvise(view, length, kCollapseAdvice);
  return view;
}

bool checkSharedView(const void* view, size_t offset, size_t length,
                     const std::function<bool()>& check) {
  return checkSharedViewInParts(view, offset, length, 1, [&](size_t) { return check(); });
}

bool checkSharedViewInParts(const void* view, size_t offset, size_t length, size_t parts,
                            const std::function<bool(size_t)>& check) {
  const std::pair<size_t, size_t> range(offset, length);
  std::shared_ptr<PartedCheck> job;
  {
    std::lock_guard<std::mutex> lock(view_mutex);
    for (SharedView& v : sharedViews()) {
      if (v.view != view) continue;
      for (const auto& r : v.sound)
        if (r == range) return true;
      for (const auto& r : v.running)
        if (r.first == range) job = r.second;
      if (!job) {
        job = std::make_shared<PartedCheck>(parts);
        v.running.emplace_back(range, job);
      }
      break;
    }
  }
  if (!job) {
    // Not a shared view: checked here, every time.
    for (size_t p = 0; p < parts; ++p)
      if (!check(p)) return false;
    return true;
  }
  // The caller holds the view, so its entry stays while this runs. Every
  // asker takes the parts left; the last part done ends the check for all.
  for (size_t p; (p = job->next.fetch_add(1)) < job->parts;) {
    if (!check(p)) job->failed.store(true);
    job->done.fetch_add(1, std::memory_order_release);
  }
  while (job->done.load(std::memory_order_acquire) < job->parts) std::this_thread::yield();
  const bool sound = !job->failed.load();
  std::lock_guard<std::mutex> lock(view_mutex);
  for (SharedView& v : sharedViews()) {
    if (v.view != view) continue;
    // A false answer is not kept: the next asker checks anew.
    for (size_t k = 0; k < v.running.size(); ++k) {
      if (v.running[k].second != job) continue;
      v.running.erase(v.running.begin() + static_cast<std::ptrdiff_t>(k));
      if (sound) v.sound.push_back(range);
      break;
    }
  }
  return sound;
}

void releaseSharedView(void* view) {
  std::lock_guard<std::mutex> lock(view_mutex);
  std::vector<SharedView>& views = sharedViews();
  for (size_t k = 0; k < views.size(); ++k) {
    if (views[k].view != view) continue;
    if (--views[k].holders == 0) {
      unwatchMapping(view);
      ::munmap(view, views[k].length);
      views.erase(views.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return;
  }
}

bool readRegularFileInPieces(const std::string& path, size_t piece,
                             const std::function<void(const char*, size_t)>& take,
                             std::string* why) {
  bool not_regular = false;
  const int fd = openRegularFile(path.c_str(), &not_regular);
  if (fd < 0) {
    *why = path + (not_regular ? ": not a regular file" : ": cannot open for reading");
    return false;
  }
  std::vector<char> buffer(piece);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      take(buffer.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      *why = path + ": read error";
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool readRegularFile(const std::string& path, std::string* bytes,
                     std::string* why) {
  std::string text;
  if (!readRegularFileInPieces(
          path, 1 << 16,
          [&text](const char* data, size_t size) { text.append(data, size); },
          why))
    return false;
  *bytes = std::move(text);
  return true;
}

}  // namespace ORVEL
