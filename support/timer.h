// Elapsed-time measurement and the "<seconds> s" report of the tools.
#ifndef ORVEL_SUPPORT_TIMER_H_
#define ORVEL_SUPPORT_TIMER_H_

#include <chrono>
#include <ios>
#include <iostream>
#include <ostream>

namespace ORVEL {

// Wall time since construction. Processor time would add up the training
// workers' threads and overstate how long a run took.
class timer {
 public:
  timer() : start_(std::chrono::steady_clock::now()) {}
  virtual ~timer() {}

  // Seconds since construction.
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Prints the elapsed time when it goes out of scope, as "2.33 s" followed
// by two line ends, leaving the stream's notation and precision as found.
class progress_timer : public timer {
 public:
  explicit progress_timer(std::ostream& os = std::cout) : os_(os) {}
  progress_timer(const progress_timer&) = delete;
  progress_timer& operator=(const progress_timer&) = delete;

  virtual ~progress_timer() {
    const std::ios_base::fmtflags notation =
        os_.flags() & std::ios_base::floatfield;
    const std::streamsize precision = os_.precision();
    os_.setf(std::ios_base::fixed, std::ios_base::floatfield);
    os_.precision(2);
    os_ << elapsed() << " s\n" << std::endl;
    os_.setf(notation, std::ios_base::floatfield);
    os_.precision(precision);
  }

 private:
  std::ostream& os_;
};

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_TIMER_H_
