// Brief busy waits, for threads whose next event usually comes within
// microseconds: cheaper than sleeping and being woken.
#ifndef ORVEL_SUPPORT_SPIN_WAIT_H_
#define ORVEL_SUPPORT_SPIN_WAIT_H_

#include <chrono>

namespace ORVEL {

// Tells the processor the thread is spinning.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() holds or about `spin` has passed; whether it holds.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  for (int k = 0;; ++k) {
    if (ready()) return true;
    spinPause();
    if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
  }
}

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_SPIN_WAIT_H_
