// Result text (placeholder until the writer lands).
#include <istream>
#include <ostream>

#include "tagger/tagger_impl.h"

namespace ORVEL {

const char* TaggerImpl::toString() {
  os_.clear();
  return os_.c_str();
}

const char* TaggerImpl::toString(char* output, size_t) { return output; }

const char* TaggerImpl::parse(const char*, size_t, char*, size_t) {
  return nullptr;
}

const char* TaggerImpl::parse(const char*, size_t) { return nullptr; }

const char* TaggerImpl::parse(const char*) { return nullptr; }

bool TaggerImpl::parseStream(std::istream& is, std::ostream&) {
  return readSentence(is) && parse();
}

}  // namespace ORVEL
