#include "support/thread.h"

#include <system_error>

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

}  // namespace ORVEL
