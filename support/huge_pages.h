// Memory for large arrays read and written at scattered places: the
// trainer's weights and sums, the decoder's tables of answers.
#ifndef ORVEL_SUPPORT_HUGE_PAGES_H_
#define ORVEL_SUPPORT_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace ORVEL {

// The size of a huge page, and the least size offered for them.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// `bytes` rounded up to whole huge pages; 0 when that does not fit.
inline size_t wholeHugePages(size_t bytes) {
  return bytes > static_cast<size_t>(-1) - (kHugePageBytes - 1)
             ? 0
             : (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// The trainer reads and writes arrays of tens of megabytes at scattered
// positions; with 4 KB pages most of those accesses also miss the address
// translation caches. Arrays of 2 MB or more are therefore aligned to 2 MB
// and offered to the kernel for huge pages. Where the kernel does not do
// that, they are ordinary aligned memory.
template <class T>
class HugePageAllocator {
 public:
  typedef T value_type;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePageBytes) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = wholeHugePages(bytes);
    if (rounded == 0) throw std::bad_alloc();
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, rounded) != 0) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure is harmless
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugePageBytes)
      ::operator delete(p);
    else
      free(p);
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

// Zeroed memory for a large table, aligned and offered for huge pages as
// above, whose pages the kernel clears as they are first touched, by the
// thread that touches them: a table made by one thread for several (the
// taggers of a parallel run) is then not cleared on that thread alone
// while the others wait. A table of which a few places are used takes
// small pages (`huge` false): a huge page is cleared whole at its first
// touch. Throws std::bad_alloc.
class ZeroedPages {
 public:
  ZeroedPages() = default;
  explicit ZeroedPages(size_t bytes, bool huge = true) {
    const size_t rounded = wholeHugePages(bytes);
    // Room to start on a huge page's boundary; the ends are given back.
    if (rounded == 0 || rounded + kHugePageBytes < rounded) throw std::bad_alloc();
    void* p = mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(p);
    const size_t lead = (kHugePageBytes - reinterpret_cast<uintptr_t>(start) % kHugePageBytes) %
                        kHugePageBytes;
    if (lead > 0) munmap(start, lead);
    if (kHugePageBytes - lead > 0) munmap(start + lead + rounded, kHugePageBytes - lead);
    base_ = start + lead;
    bytes_ = rounded;
    if (huge) madvise(base_, bytes_, MADV_HUGEPAGE);  // advice only: failure is harmless
  }
  ~ZeroedPages() {
    if (base_ != nullptr) munmap(base_, bytes_);
  }
  ZeroedPages(ZeroedPages&& other) noexcept : base_(other.base_), bytes_(other.bytes_) {
    other.base_ = nullptr;
    other.bytes_ = 0;
  }
  ZeroedPages& operator=(ZeroedPages&& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  void* data() const { return base_; }
  size_t size() const { return bytes_; }

 private:
  char* base_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_HUGE_PAGES_H_
