// Allocator for the trainer's large arrays of weights and sums.
#ifndef ORVEL_SUPPORT_HUGE_PAGES_H_
#define ORVEL_SUPPORT_HUGE_PAGES_H_

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace ORVEL {

// The size of a huge page, and the least size offered for them.
constexpr size_t kHugePageBytes = size_t{2} << 20;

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
    const size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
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

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_HUGE_PAGES_H_
