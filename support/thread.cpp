#include "support/thread.h"

#include <exception>
#include <system_error>
#include <vector>

namespace ORVEL {

thread::thread() {}

thread::~thread() { join(); }

void thread::run() {}

bool thread::start() {
  // Replacing a joinable std::thread would terminate the process.
  if (handle_.joinable()) return false;
  try {
    handle_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void thread::join() {
  if (handle_.joinable()) handle_.join();
}

void runEach(size_t n, const std::function<void(size_t)>& body) {
  // An exception may not leave a thread; the first in index order is
  // thrown again here, once every thread has been joined.
  std::vector<std::exception_ptr> thrown(n);
  auto guarded = [&body, &thrown](size_t k) {
    try {
      body(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  std::vector<size_t> refused;
  started.reserve(n);
  for (size_t k = 1; k < n; ++k) {
    try {
      started.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      refused.push_back(k);
    }
  }
  if (n > 0) guarded(0);
  for (std::thread& t : started) t.join();
  for (const size_t k : refused) guarded(k);
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

}  // namespace ORVEL
