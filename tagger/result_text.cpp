// Result text: the sentence written back as column-format text with the
// chosen label (and, at higher verbose levels, probabilities) appended to
// every row; in n-best mode the best sequences one after another. Also the
// text-in, text-out forms of parse and the stream form used by the tool.
#include <climits>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

// Reads a fixed run of bytes in place, without copying the caller's text.
class InputBuffer : public std::streambuf {
 public:
  InputBuffer(const char* data, size_t length) {
    char* p = const_cast<char*>(data);
    setg(p, p, p + length);
  }
};

// Writes into a fixed buffer and silently drops what does not fit, so a
// short buffer cuts the text instead of failing the stream.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer(char* data, size_t capacity) { setp(data, data + capacity); }

 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize room = epptr() - pptr();
    const std::streamsize m = n < room ? n : room;
    if (m > 0) std::memcpy(pptr(), s, static_cast<size_t>(m));
    // pbump takes an int; a long text moves the pointer in steps.
    for (std::streamsize left = m; left > 0;) {
      const int step = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      pbump(step);
      left -= step;
    }
    return n;
  }
};

// Probabilities are printed left-aligned in 16 places and cut at the first
// blank, so they carry no padding.
void appendProb(std::string* os, double p) {
  // Room for any double in fixed notation (up to 309 integer digits).
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%-16f", p);
  const char* blank = std::strchr(buf, ' ');
  os->append(buf, blank ? static_cast<size_t>(blank - buf) : std::strlen(buf));
}

// The decoder's models carry no label names; the index stands in for them.
void appendLabel(std::string* os, const TaggerImpl& t, size_t j) {
  const char* name = t.yname(j);
  if (name)
    os->append(name);
  else
    os->append(std::to_string(j));
}

void appendRows(std::string* os, const TaggerImpl& t) {
  const unsigned int level = t.vlevel();
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t k = 0; k < t.columns(i); ++k) {
      os->append(t.x(i, k));
      os->push_back('\t');
    }
    appendLabel(os, t, t.y(i));
    if (level >= 1) {
      os->push_back('/');
      appendProb(os, t.prob(i));
    }
    if (level >= 2) {
      for (size_t j = 0; j < t.ysize(); ++j) {
        os->push_back('\t');
        appendLabel(os, t, j);
        os->push_back('/');
        appendProb(os, t.prob(i, j));
      }
    }
    os->push_back('\n');
  }
}

}  // namespace

const char* TaggerImpl::toString() {
  os_.clear();
  if (nbest_ == 0) {
    if (vlevel_ >= 1) {
      os_.append("# ");
      appendProb(&os_, prob());
      os_.push_back('\n');
    }
    appendRows(&os_, *this);
    os_.push_back('\n');
    return os_.c_str();
  }
  for (size_t n = 0; n < nbest_; ++n) {
    if (!next()) break;
    char header[600];
    std::snprintf(header, sizeof(header), "# %d %f\n", static_cast<int>(n),
                  prob());
    os_.append(header);
    appendRows(&os_, *this);
    os_.push_back('\n');
  }
  return os_.c_str();
}

const char* TaggerImpl::toString(char* output, size_t size) {
  toString();
  const size_t m = os_.size() < size ? os_.size() : size;
  if (output && m > 0) std::memcpy(output, os_.data(), m);
  return output;
}

const char* TaggerImpl::parse(const char* input, size_t length, char* output,
                              size_t osize) {
  // No input is an empty one, whatever length comes with it.
  if (!input) {
    input = "";
    length = 0;
  }
  if (length == 0) length = std::strlen(input);
  size_t capacity = osize;
  if (!output)
    capacity = 0;
  else if (capacity == 0)
    capacity = std::strlen(output);
  InputBuffer in_buffer(input, length);
  std::istream is(&in_buffer);
  OutputBuffer out_buffer(output, capacity);
  std::ostream os(&out_buffer);
  if (!parseStream(is, os)) return nullptr;
  return output;
}

const char* TaggerImpl::parse(const char* input, size_t length) {
  if (!input) {
    input = "";
    length = 0;
  }
  if (length == 0) length = std::strlen(input);
  InputBuffer in_buffer(input, length);
  std::istream is(&in_buffer);
  if (!readSentence(is) || !parse()) return nullptr;
  return toString();
}

const char* TaggerImpl::parse(const char* input) {
  return parse(input, input ? std::strlen(input) : 0);
}

bool TaggerImpl::parseStream(std::istream& is, std::ostream& os) {
  if (!readSentence(is) || !parse()) return false;
  if (empty()) return true;
  toString();
  os.write(os_.data(), static_cast<std::streamsize>(os_.size()));
  return true;
}

}  // namespace ORVEL
