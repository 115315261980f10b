#include "support/thread.h"

#include <exception>
#include <system_error>
#include <vector>

#include "support/worker_team.h"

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

namespace {

// An exception may not leave a thread: each index's is kept, and the
// first in index order is thrown again once every index has run.
class FirstThrown {
 public:
  explicit FirstThrown(size_t n) : thrown_(n) {}
  void run(const std::function<void(size_t)>& body, size_t k) {
    try {
      body(k);
    } catch (...) {
      thrown_[k] = std::current_exception();
    }
  }
  void rethrow() const {
    for (const std::exception_ptr& e : thrown_)
      if (e) std::rethrow_exception(e);
  }

 private:
  std::vector<std::exception_ptr> thrown_;
};

}  // namespace

void runEach(size_t n, const std::function<void(size_t)>& body) {
  FirstThrown thrown(n);
  auto guarded = [&body, &thrown](size_t k) { thrown.run(body, k); };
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
  thrown.rethrow();
}

void runEach(WorkerTeam& team, const std::function<void(size_t)>& body) {
  FirstThrown thrown(team.size());
  team.run([&body, &thrown](size_t k) { thrown.run(body, k); });
  thrown.rethrow();
}

}  // namespace ORVEL
