// Minimal worker thread with an overridable body.
#ifndef ORVEL_SUPPORT_THREAD_H_
#define ORVEL_SUPPORT_THREAD_H_

#include <cstddef>
#include <functional>
#include <thread>

namespace ORVEL {

// Derive, override run(), then start() and join() from one controlling
// thread. The same object may be started again after join(), which is how
// the trainer reuses its workers from one iteration to the next.
class thread {
 public:
  thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // The body run on the new thread; the base body does nothing.
  virtual void run();

  // Joins a thread still running as a last resort, since leaving it would
  // end the process. Callers join first: by the time this base destructor
  // runs, the derived part that run() uses is already gone.
  virtual ~thread();

  // Starts a thread that calls run() on this object. Returns false, and
  // starts nothing, when the system refuses to create the thread or when
  // the previous start of this object has not been joined yet.
  bool start();

  // Waits without limit for the started thread to end; does nothing when
  // no thread is running.
  void join();

 private:
  std::thread handle_;
};

// Calls body(0) .. body(n - 1), each once: body(0) on the calling thread
// and the others at the same time on threads of their own, all joined
// before it returns. An index whose thread the system refuses runs on the
// calling thread afterwards. An exception thrown by body is thrown again
// here, after the joins (the one of the lowest index).
void runEach(size_t n, const std::function<void(size_t)>& body);

class WorkerTeam;
// The same on the members of a serving team, n its size: body(0) on the
// calling thread, the others on the team's threads.
void runEach(WorkerTeam& team, const std::function<void(size_t)>& body);

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_THREAD_H_
