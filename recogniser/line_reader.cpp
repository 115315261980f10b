#include "recogniser/line_reader.h"

#include <cstring>

namespace ORVEL {

bool LineReader::refill() {
  if (eof_) return false;
  begin_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ == 0) {
    eof_ = true;
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool LineReader::next(std::string* line) {
  line->clear();
  bool any = false;  // a byte of this line was seen: a last line may lack its LF
  for (;;) {
    if (begin_ == end_ && !refill()) {
      // A read error drops the partial line: the input is not trusted.
      return any && !failed_;
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    size_t available = end_ - begin_;
    const char* lf =
        static_cast<const char*>(std::memchr(start, '\n', available));
    if (lf == nullptr) {
      line->append(start, available);
      begin_ = end_;
      continue;
    }
    const size_t length = static_cast<size_t>(lf - start);
    line->append(start, length);
    begin_ += length + 1;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
}

}  // namespace ORVEL
