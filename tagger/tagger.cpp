// Token rows, sentence input and the opening of a tagger from options.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <istream>
#include <sstream>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "features/feature_index.h"
#include "support/param.h"
#include "support/split.h"
#include "tagger/options.h"
#include "tagger/tagger_impl.h"

namespace ORVEL {
namespace {

// The longest line a column-format reader takes, without its line feed.
const size_t kMaxLineLength = 8191;
// At most this many columns are taken from one text line.
const size_t kMaxColumns = 8192;

// Bytes that end a column of a text row: a blank, a tab, the NUL.
struct ColumnEnds {
  bool at[256];
  constexpr ColumnEnds() : at() {
    at[0] = true;
    at[static_cast<unsigned char>(' ')] = true;
    at[static_cast<unsigned char>('\t')] = true;
  }
};
constexpr ColumnEnds kColumnEnds;

// One per thread, so that taggers opened on several threads at once each
// leave their own reason.
std::string& creationError() {
  thread_local std::string text;
  return text;
}

}  // namespace

TaggerImpl::TaggerImpl() : mode_(0), vlevel_(0), nbest_(0) {}

TaggerImpl::~TaggerImpl() { close(); }

bool TaggerImpl::open(int argc, char** argv) {
  Param param;
  if (!param.open(argc, argv, long_options)) {
    what_.fail("tagger", 76, "param.open(argc, argv, long_options)",
               param.what());
    return false;
  }
  return open(param);
}

bool TaggerImpl::open(const char* arg) {
  Param param;
  if (!param.open(arg, long_options)) {
    what_.fail("tagger", 83, "param.open(arg, long_options)", param.what());
    return false;
  }
  return open(param);
}

bool TaggerImpl::open(const Param& param) {
  close();
  if (!param.help_or_version()) {
    close();
    return false;
  }
  nbest_ = static_cast<unsigned int>(param.get<int>("nbest")) & 2047u;
  vlevel_ = static_cast<unsigned int>(param.get<int>("verbose")) & 7u;
  const std::string model = param.get<std::string>("model");
  owned_index_.reset(new DecoderFeatureIndex);
  feature_index_ = owned_index_.get();
  if (!feature_index_->open(model.c_str(), 0)) {
    what_.fail("tagger", 57, "feature_index_->open(model.c_str(), 0)",
               feature_index_->what());
    close();
    return false;
  }
  const double c = param.get<double>("cost-factor");
  if (!(c > 0.0)) {
    what_.append("cost factor must be positive");
    close();
    return false;
  }
  const std::string fault = costFactorFault(c);
  if (!fault.empty()) {
    what_.append(fault);
    close();
    return false;
  }
  feature_index_->cost_factor_ = c;
  ysize_ = feature_index_->ysize();
  return true;
}

void TaggerImpl::close() {
  // A model opened later may be mapped where this one was.
  if (scratch_) scratch_->matrix_list_.clear();
  largest_weight_ = -1.0;
  if (mode_ == 0) {
    // The rows' strings live in the index's pool: the sentence goes with it.
    clear();
    feature_index_ = nullptr;
    owned_index_.reset();
  }
}

const float* TaggerImpl::weight_vector() const {
  return feature_index_ ? feature_index_->float_weights_ : nullptr;
}

void TaggerImpl::set_cost_factor(float cost_factor) {
  if (!feature_index_) return;
  // Refused values leave the factor as it was; the reason goes to what().
  const std::string fault = costFactorFault(cost_factor);
  if (!fault.empty()) {
    what_.append(fault);
    return;
  }
  feature_index_->cost_factor_ = cost_factor;
}

std::string TaggerImpl::costFactorFault(double factor) const {
  if (!(factor > 0.0)) return "cost factor must be positive";
  if (!std::isfinite(factor)) return "cost factor must be a finite number";
  // A factor up to 1 scales no cost beyond the model's own.
  if (factor <= 1.0 || !feature_index_) return std::string();
  if (largest_weight_ < 0.0) {
    double largest = 0.0;
    const size_t n = feature_index_->size();
    if (const float* w = feature_index_->float_weights_) {
      for (size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(w[i])));
    } else if (const double* w = feature_index_->weights_) {
      for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(w[i]));
    }
    largest_weight_ = largest;
  }
  // log(DBL_MAX) is about 709.78: one feature's factor exp(cost) past it
  // is an infinity, and the marginals built from such costs are noise.
  const double kLargestCost = 709.0;
  if (factor * largest_weight_ <= kLargestCost) return std::string();
  std::ostringstream os;
  os << "cost factor " << factor << " is too large for this model: times its "
     << "largest weight " << largest_weight_ << " it passes " << kLargestCost
     << ", where exp() overflows (at most "
     << kLargestCost / largest_weight_ << ")";
  return os.str();
}

float TaggerImpl::cost_factor() const {
  return feature_index_ ? static_cast<float>(feature_index_->cost_factor_)
                        : 0.0f;
}

size_t TaggerImpl::xsize() const {
  return feature_index_ ? feature_index_->xsize() : 0;
}

size_t TaggerImpl::dsize() const {
  return feature_index_ ? feature_index_->size() : 0;
}

const char* TaggerImpl::yname(size_t i) const {
  return feature_index_ ? feature_index_->yname(i) : nullptr;
}

const char* TaggerImpl::y2(size_t i) const {
  return i < result_.size() ? yname(result_[i]) : nullptr;
}

const char** TaggerImpl::x(size_t i) const {
  if (i >= rows_.size() || rows_[i].count == 0) return nullptr;
  return const_cast<const char**>(columns_.data() + rows_[i].first);
}

const char* TaggerImpl::x(size_t i, size_t j) const {
  if (i >= rows_.size() || j >= rows_[i].count) return nullptr;
  return columns_[rows_[i].first + j];
}

inline void TaggerImpl::pushDecodingRow(size_t first, size_t size) {
  rows_.push_back(Row{first, size});
  answer_.push_back(0);
  result_.push_back(0);
  feature_index_->rowAdded(rows_.size() - 1, columns_[first]);
}

bool TaggerImpl::add(const char* line) {
  return addLine(line, std::strlen(line));
}

bool TaggerImpl::addLine(const char* line, size_t length) {
  DecodeScratch& s = scratch();
  if (!feature_index_) {
    what_.fail("tagger", 99, "false", "# x is small: size=", 0,
               " xsize=", 0);
    return false;
  }
  // The columns go straight to the row list; a row refused is taken back.
  const size_t first = columns_.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: the copy is padded with NULs to a whole
  // block, its blanks and tabs become NULs, and a column starts at every
  // other byte that follows a NUL. The trainer keeps every row of its
  // corpus, so its rows take no padding.
  if (mode_ == 1) return addUnpadded(line, length, first);
  const size_t blocks = length / 16 + 1;
  char* copy = feature_index_->string_pool().take(16 * blocks);
  std::memcpy(copy, line, length);
  std::memset(copy + length, 0, 16 * blocks - length);
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  unsigned after_cut = 1;  // the line starts as after a cut
  // The starts go to scratch with room for a column at every byte, and
  // then to the row list in one copy: a push per column cost more than
  // finding it.
  if (s.line_starts_.size() < 16 * blocks) s.line_starts_.resize(16 * blocks);
  const char** starts_at = s.line_starts_.data();
  size_t found = 0;
  for (size_t b = 0; b < blocks; ++b) {
    char* at = copy + 16 * b;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i cut =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, blank),
                                  _mm_cmpeq_epi8(bytes, tab)),
                     _mm_cmpeq_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_andnot_si128(cut, bytes));
    const unsigned cuts = static_cast<unsigned>(_mm_movemask_epi8(cut));
    unsigned starts = ~cuts & ((cuts << 1) | after_cut) & 0xffffu;
    after_cut = cuts >> 15;
    for (; starts != 0; starts &= starts - 1)
      starts_at[found++] = at + __builtin_ctz(starts);
  }
  columns_.insert(columns_.end(), starts_at, starts_at + std::min(found, kMaxColumns));
  // A row that checkRow takes, made as finishRow makes it outside
  // training, without the calls; any other goes the long way for its
  // message.
  const size_t size = columns_.size() - first;
  if (size < feature_index_->xsize()) return addColumns(first);
  pushDecodingRow(first, size);
  return true;
#else
  return addUnpadded(line, length, first);
#endif
}

bool TaggerImpl::addParts(const char* const* columns, size_t size) {
  if (!feature_index_ || mode_ == 1 || size > kMaxColumns ||
      size < feature_index_->xsize())
    return false;
  const size_t first = columns_.size();
  columns_.insert(columns_.end(), columns, columns + size);
  pushDecodingRow(first, size);
  return true;
}

const char* TaggerImpl::copyText(const char* text, size_t size) {
  if (!feature_index_) return nullptr;
  const size_t padded = 16 * (size / 16 + 1);
  char* copy = feature_index_->string_pool().take(padded);
  std::memset(copy + padded - 16, 0, 16);
  // The texts are a character or two long: no call for them.
  for (size_t b = 0; b < size; ++b) copy[b] = text[b];
  return copy;
}

const ByteTexts kByteTexts;

char* TaggerImpl::takeText(size_t n) {
  if (mode_ != 1) return feature_index_->string_pool().take(n);
  if (!row_text_) row_text_.reset(new FreeList<char>(4096));
  return row_text_->take(n);
}

bool TaggerImpl::addUnpadded(const char* line, size_t length, size_t first) {
  char* copy = takeText(length + 1);
  std::memcpy(copy, line, length);
  copy[length] = '\0';
  char* p = copy;
  while (columns_.size() - first < kMaxColumns) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    columns_.push_back(p);
    while (!kColumnEnds.at[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return addColumns(first);
}

bool TaggerImpl::addColumns(size_t first) {
  const size_t size = columns_.size() - first;
  if (!checkRow(size)) {
    columns_.resize(first);
    return false;
  }
  return finishRow(first, size);
}

bool TaggerImpl::add(size_t size, const char** columns) {
  return appendRow(size, columns, true);
}

bool TaggerImpl::checkRow(size_t size) {
  const size_t xs = feature_index_ ? feature_index_->xsize() : 0;
  const size_t needed = mode_ == 1 ? xs + 1 : xs;
  if (!feature_index_ || size < needed) {
    what_.fail("tagger", 99, "false", "# x is small: size=", size,
               " xsize=", xs);
    return false;
  }
  return true;
}

bool TaggerImpl::appendRow(size_t size, const char** columns, bool copy) {
  if (!checkRow(size)) return false;
  const size_t first = columns_.size();
  for (size_t i = 0; i < size; ++i) {
    if (copy) {
      const size_t length = std::strlen(columns[i]);
      char* s = takeText(length + 1);
      std::memcpy(s, columns[i], length + 1);
      columns_.push_back(s);
    } else {
      columns_.push_back(columns[i]);
    }
  }
  return finishRow(first, size);
}

bool TaggerImpl::finishRow(size_t first, size_t size) {
  const size_t xs = feature_index_->xsize();
  const size_t row = rows_.size();
  rows_.push_back(Row{first, size});
  answer_.push_back(0);
  result_.push_back(0);
  if (mode_ == 1) {
    const char* label = columns_[first + xs];
    size_t r = ysize_;
    for (size_t k = 0; k < ysize_; ++k) {
      const char* name = yname(k);
      if (name && std::strcmp(name, label) == 0) r = k;
    }
    if (r == ysize_ && !unknown_answers_) {
      what_.fail("tagger", 124, "r != ysize_", "cannot find answer: ",
                 label);
      return false;
    }
    answer_[row] = static_cast<unsigned short>(r);
  }
  return true;
}

namespace {

// A line (its CR dropped) that ends a sentence: empty, or led by a blank
// or a tab.
bool endsSentence(const char* text, size_t length) {
  return length == 0 || text[0] == ' ' || text[0] == '\t';
}

// The first line feed in [p, end), or null. Rows are often a few bytes
// long (a character and its label): their first sixteen bytes are looked
// at here, where the call of memchr for each row was two fifths of a
// parallel run's cutting of rows.
inline const char* findLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned feeds =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    if (feeds != 0) return p + __builtin_ctz(feeds);
    p += 16;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
}

// The first NUL of the line [line, line + length), or null; `end`, at or
// after the line's end, bounds what may be read.
inline const char* findNul(const char* line, size_t length, const char* end) {
#if defined(__SSE2__)
  if (length <= 16 && end - line >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const unsigned nuls = static_cast<unsigned>(
                              _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) &
                          ((1u << length) - 1);
    return nuls != 0 ? line + __builtin_ctz(nuls) : nullptr;
  }
#endif
  return static_cast<const char*>(std::memchr(line, '\0', length));
}

}  // namespace

TaggerImpl::LineKind TaggerImpl::readSentenceLine(std::istream& is,
                                                  std::string* line,
                                                  bool* truncated,
                                                  bool* failed) {
  const bool got = static_cast<bool>(std::getline(is, *line));
  // A read error is no end of input; the caller must hear of it.
  if (is.bad()) *failed = true;
  if (got) dropLineEndCR(line);
  if (!got || line->size() > kMaxLineLength) {
    if (line->size() > kMaxLineLength) *truncated = true;
    is.clear();
    is.setstate(std::ios::eofbit | std::ios::badbit);
    return kStopLine;
  }
  return endsSentence(line->data(), line->size()) ? kEndLine : kRowLine;
}

void TaggerImpl::LineBlocks::stop() {
  is_.clear();
  is_.setstate(std::ios::eofbit | std::ios::badbit);
  at_end_ = true;
  begin_ = end_;
}

bool TaggerImpl::LineBlocks::nextSentence(std::string* text, size_t* lines,
                                          bool* truncated, bool* failed) {
  // sentenceReady may have met the error.
  if (read_failed_) *failed = true;
  for (;;) {
    const char* const base = buffer_.data();
    // The lines taken go out in runs, one copy a sentence unless a CR is
    // dropped inside it: most lines are a few bytes long.
    size_t run = begin_;
    while (begin_ < end_) {
      const char* const start = base + begin_;
      const char* stop_at = findLineEnd(start, base + end_);
      const bool unended = stop_at == nullptr;
      if (unended) {
        // After a read error the last line is cut, not ended: it is lost,
        // as readSentenceLine loses it.
        if (!at_end_ || read_failed_) break;
        stop_at = base + end_;  // the input's last line, with no line end
      }
      const size_t n = static_cast<size_t>(stop_at - start);
      const size_t cr = n > 0 && start[n - 1] == '\r' ? 1 : 0;
      if (n - cr > kMaxLineLength) {
        text->append(base + run, begin_ - run);
        *truncated = true;
        stop();
        return false;
      }
      ++*lines;
      const size_t after = unended ? end_ : begin_ + n + 1;
      if (cr != 0 || unended) {
        text->append(base + run, begin_ + n - cr - run);
        *text += '\n';
        run = after;
      }
      begin_ = after;
      if (endsSentence(start, n - cr)) {
        text->append(base + run, begin_ - run);
        return true;
      }
    }
    text->append(base + run, begin_ - run);
    if (at_end_) {
      stop();
      return false;
    }
    const size_t left = end_ - begin_;
    // No line end yet: a line that is already too long (a CR may still
    // follow, so one byte more than the bound is allowed) ends here, as
    // getline's would once read whole.
    if (left > kMaxLineLength + 1) {
      *truncated = true;
      stop();
      return false;
    }
    readBlock();
    // A read error is no end of input; the caller must hear of it.
    if (read_failed_) *failed = true;
  }
}

void TaggerImpl::LineBlocks::readBlock() {
  // Keep the unfinished line, then read on after it.
  if (begin_ > 0) {
    const size_t left = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    begin_ = 0;
    end_ = left;
  }
  const size_t kBlock = 1 << 16;
  if (buffer_.size() < end_ + kBlock) buffer_.resize(end_ + kBlock);
  if (fd_ >= 0) {
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + end_, kBlock);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
    } else {
      at_end_ = true;
      if (got < 0) read_failed_ = true;
    }
    return;
  }
  is_.read(buffer_.data() + end_, static_cast<std::streamsize>(kBlock));
  const size_t got = static_cast<size_t>(is_.gcount());
  end_ += got;
  if (is_.bad()) read_failed_ = true;
  if (got < kBlock) at_end_ = true;
}

bool TaggerImpl::LineBlocks::sentenceBuffered() const {
  const char* const base = buffer_.data();
  for (size_t at = begin_; at < end_;) {
    const char* const start = base + at;
    const char* stop_at = findLineEnd(start, base + end_);
    if (stop_at == nullptr) return end_ - at > kMaxLineLength + 1;
    const size_t n = static_cast<size_t>(stop_at - start);
    const size_t cr = n > 0 && start[n - 1] == '\r' ? 1 : 0;
    if (n - cr > kMaxLineLength || endsSentence(start, n - cr)) return true;
    at += n + 1;
  }
  return false;
}

bool TaggerImpl::LineBlocks::sentenceReady() {
  if (fd_ < 0) return true;
  for (;;) {
    if (at_end_ || sentenceBuffered()) return true;
    struct pollfd ready = {fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    // Readable: data, its end or an error, any of which the read takes
    // without waiting.
    readBlock();
  }
}

bool TaggerImpl::readSentence(std::istream& is) {
  clear();
  std::string line;
  for (;;) {
    switch (readSentenceLine(is, &line, &input_truncated_, &input_failed_)) {
      case kStopLine:
        return true;
      case kEndLine:
        ++lines_read_;
        return true;
      case kRowLine:
        ++lines_read_;
        if (!add(line.c_str())) return false;
        break;
    }
  }
}

bool TaggerImpl::parseText(const char* text, size_t size, std::string* out) {
  // As parseStream reads them, sentence after sentence: a line ends a
  // sentence by its first byte, and is added up to a NUL in it, as the
  // string that getline gives is.
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    clear();
    while (p < end) {
      const char* stop = findLineEnd(p, end);
      const char* line = p;
      size_t length = stop != nullptr ? static_cast<size_t>(stop - p) : end - p;
      p = stop != nullptr ? stop + 1 : end;
      ++lines_read_;
      if (endsSentence(line, length)) break;
      if (const char* nul = findNul(line, length, end))
        length = static_cast<size_t>(nul - line);
      if (!addLine(line, length)) return false;
    }
    if (!parse()) return false;
    if (empty()) continue;
    toString();
    out->append(os_);
  }
  return true;
}

bool TaggerImpl::shareAnswersWith(TaggerImpl* first) {
  return mode_ == 0 && first != nullptr && first != this && first->mode_ == 0 &&
         feature_index_ != nullptr && first->feature_index_ != nullptr &&
         feature_index_->shareAnswersWith(first->feature_index_);
}

bool TaggerImpl::clear() {
  if (mode_ == 0 && feature_index_) feature_index_->clear();
  rows_.clear();
  compacted_rows_ = 0;
  columns_.clear();
  if (row_text_) row_text_->rewind();
  node_.clear();
  answer_.clear();
  result_.clear();
  Z_ = cost_ = 0.0;
  nbest_ready_ = false;
  paths_ready_ = false;
  lattice_rows_ = 0;
  nodes_pending_ = false;
  return true;
}

Tagger* createTagger(int argc, char** argv) {
  TaggerImpl* tagger = new TaggerImpl;
  if (!tagger->open(argc, argv)) {
    creationError() = tagger->what();
    delete tagger;
    return nullptr;
  }
  return tagger;
}

Tagger* createTagger(const char* arg) {
  TaggerImpl* tagger = new TaggerImpl;
  if (!tagger->open(arg)) {
    creationError() = tagger->what();
    delete tagger;
    return nullptr;
  }
  return tagger;
}

const char* getTaggerError() { return creationError().c_str(); }

}  // namespace ORVEL
