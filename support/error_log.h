// Per-object error text and the check that fills it.
//
// Every failing operation of the library reports through the ErrorLog of
// the object it belongs to: the source word and line number that callers
// match are passed explicitly (they are part of the system's messages and
// must not move when this file's layout changes).
#ifndef ORVEL_SUPPORT_ERROR_LOG_H_
#define ORVEL_SUPPORT_ERROR_LOG_H_

#include <sstream>
#include <string>

namespace ORVEL {

class ErrorLog {
 public:
  // NUL-terminated text of every failure so far; empty when none failed.
  const char* what() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

  // Appends "source(line) [condition] " and the message parts, numbers in
  // plain decimal, with no separator before and no line end after.
  template <typename... Parts>
  void fail(const char* source, int line, const char* condition,
            const Parts&... parts) {
    std::ostringstream os;
    os << source << '(' << line << ") [" << condition << "] ";
    (os << ... << parts);
    text_ += os.str();
  }

  // Appends raw text (the few messages that carry no source prefix).
  void append(const std::string& text) { text_ += text; }

 private:
  std::string text_;
};

}  // namespace ORVEL

// On a false condition: record the failure in `log` and return `failure`
// from the enclosing function. The message parts are built only then.
#define CHECK_OR_RETURN(log, cond, failure, source, line, ...)      \
  do {                                                              \
    if (!(cond)) {                                                  \
      (log).fail(source, line, #cond, __VA_ARGS__);                 \
      return failure;                                               \
    }                                                               \
  } while (0)

#endif  // ORVEL_SUPPORT_ERROR_LOG_H_
