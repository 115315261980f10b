// Block pool: hands out runs of elements from large blocks and takes them
// all back at once with rewind(), so per-sentence records cost no
// allocation once the pool has grown.
#ifndef ORVEL_SUPPORT_FREELIST_H_
#define ORVEL_SUPPORT_FREELIST_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace ORVEL {

// Size policy argument kept for the pool's signature; no operation uses it.
template <class T>
struct Length {
  size_t operator()(const T*) const { return 1; }
};

template <class T, class LengthFunc = Length<T> >
class FreeList {
 public:
  explicit FreeList(size_t size) : size_(size) {}
  virtual ~FreeList() {}

  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  // Address of `len` consecutive elements not yet handed out. A request of
  // a whole block or more gets a block of its own length, so no request
  // is ever served past the end of a block.
  T* take(size_t len = 1) {
    // Only a block that exists can be full; on a fresh pool (or past the
    // last block) the request starts the block made below.
    if (blockIndex_ < blocks_.size() &&
        offset_ + len >= blocks_[blockIndex_].length) {
      ++blockIndex_;
      offset_ = 0;
    }
    if (len >= size_ && (blockIndex_ == blocks_.size() ||
                         blocks_[blockIndex_].length < len)) {
      blocks_.insert(blocks_.begin() + blockIndex_, Block(len));
    } else if (blockIndex_ == blocks_.size()) {
      blocks_.push_back(Block(size_));
    }
    T* result = blocks_[blockIndex_].data.get() + offset_;
    offset_ += len;
    return result;
  }

  // Makes every block available again from the first; frees nothing.
  void rewind() {
    blockIndex_ = 0;
    offset_ = 0;
  }

  size_t size() const { return size_; }
  size_t block_count() const { return blocks_.size(); }

 private:
  struct Block {
    explicit Block(size_t n) : data(new T[n]()), length(n) {}
    std::unique_ptr<T[]> data;
    size_t length;
  };

  std::vector<Block> blocks_;
  size_t size_;
  size_t blockIndex_ = 0;
  size_t offset_ = 0;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_FREELIST_H_
