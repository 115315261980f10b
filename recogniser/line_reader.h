// Reads a byte stream line by line for the recogniser's run loop.
//
// A line ends at a line feed; a carriage return directly before that line
// feed belongs to the line end (so CRLF text reads like LF text). Any other
// byte, NUL and a lone carriage return included, stays in the line. A last
// line without a line feed is still a line; nothing after the final line
// feed is.
#ifndef ORVEL_RECOGNISER_LINE_READER_H_
#define ORVEL_RECOGNISER_LINE_READER_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace ORVEL {

class LineReader {
 public:
  // Reads from `file`, which stays owned by the caller.
  explicit LineReader(std::FILE* file) : file_(file), buffer_(1 << 16) {}

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Replaces `line` with the next line; false at the end of the input or
  // on a read error (then failed() is true).
  bool next(std::string* line);

  // True once reading the file has failed, as opposed to ending.
  bool failed() const { return failed_; }

 private:
  bool refill();

  std::FILE* file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_LINE_READER_H_
