// Owning holders of one object or one array.
#ifndef ORVEL_SUPPORT_SCOPED_PTR_H_
#define ORVEL_SUPPORT_SCOPED_PTR_H_

#include <cstddef>

namespace ORVEL {

// Takes over an object made with new and deletes it at the end of its own life. Copying is ruled
// out because two holders would delete the same object twice.
template <class T>
class scoped_ptr {
 public:
  explicit scoped_ptr(T* p = nullptr) : ptr_(p) {}
  virtual ~scoped_ptr() { delete ptr_; }
  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;

  void reset(T* p = nullptr) {
    // Resetting to the pointer already held does nothing; deleting it first would leave the holder
    // with a dead object.
    if (p != ptr_) {
      delete ptr_;
      ptr_ = p;
    }
  }
  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

 private:
  T* ptr_;
};

// For memory from new[], which must be released with delete[].
template <class T>
class scoped_array {
 public:
  explicit scoped_array(T* p = nullptr) : ptr_(p) {}
  virtual ~scoped_array() { delete[] ptr_; }
  scoped_array(const scoped_array&) = delete;
  scoped_array& operator=(const scoped_array&) = delete;

  void reset(T* p = nullptr) {
    if (p != ptr_) {
      delete[] ptr_;
      ptr_ = p;
    }
  }
  T* get() const { return ptr_; }
  T& operator[](size_t i) const { return ptr_[i]; }

 private:
  T* ptr_;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_SCOPED_PTR_H_
