/*
 * Records the size and checksum of the files that sit beside a model, and checks them against that
 * record before they are used. Writing measures what is on disk and stores it as a small text
 * manifest; reading parses that text into a SideManifest, which the caller then hands to the
 * checks of the single side files. Both directions use the same running checksum, so a change to
 * it or to the text format invalidates the manifests already written. Where a model has no
 * manifest, these comparisons are skipped. The dictionary encoding check stands apart and looks at
 * the text alone.
 */
#include "recogniser/side_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "recogniser/splitter.h"
#include "support/atomic_file.h"
#include "support/file_check.h"

namespace ORVEL {
namespace {

const char kHeader[] = "orvel-sides 1";
// Both arrays are indexed by the side file kind and must keep the same order: the first gives the
// word in the manifest, the second the ending added to the model's path.
const char* const kKindNames[kSideKinds] = {"dict", "clusters", "cascade"};
const char* const kSuffixes[kSideKinds] = {".dict", ".clusters", ".cascade"};

// Zero-padded to 16 digits, since the manifest reader refuses a checksum of any other length: 255
// becomes "00000000000000ff". The 17th byte holds the terminating NUL.
std::string hex64(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(value));
  return text;
}

// The length limits keep std::stoull from overflowing and throwing: 16 hex digits fill 64 bits
// exactly, and 19 decimal digits reach at most 9999999999999999999, below 2^64. The digit test
// refuses signs, blanks and upper-case hex, which stoull would take. *value is untouched on
// failure.
bool parseNumber(const std::string& text, int base, uint64_t* value) {
  if (text.empty() || text.size() > (base == 16 ? 16u : 19u)) return false;
  const char* digits = base == 16 ? "0123456789abcdef" : "0123456789";
  if (text.find_first_not_of(digits) != std::string::npos) return false;
  *value = std::stoull(text, nullptr, base);
  return true;
}

}  // namespace

namespace {

// The 64-bit FNV prime. Each step is xor, then multiply, but over eight bytes at a time, so from
// eight bytes on the sum differs from bytewise FNV-1a.
const uint64_t kFnvPrime = 0x100000001b3ull;

// Builds the word lowest byte first, whatever the machine's byte order, so a manifest holds across
// machines: bytes 01 02 and six zeros give 0x0201. p needs no alignment.
inline uint64_t wordAt(const unsigned char* p) {
  uint64_t w = 0;
  for (int b = 7; b >= 0; --b) w = w << 8 | p[b];
  return w;
}

}  // namespace

// The sum does not depend on how the data is cut into calls. Bytes short of a full word wait in
// pending_ and are topped up first by the next call: 11 bytes given as 5 and 6 fold one word and
// leave three pending, just as 11 at once do.
void Checksum64::add(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  while (pending_size_ != 0 && pending_size_ < 8 && p != end) pending_[pending_size_++] = *p++;
  if (pending_size_ == 8) {
    hash_ = (hash_ ^ wordAt(pending_)) * kFnvPrime;
    pending_size_ = 0;
  }
  for (; end - p >= 8; p += 8) hash_ = (hash_ ^ wordAt(p)) * kFnvPrime;
  while (p != end) pending_[pending_size_++] = *p++;
}

// Folds the up to seven waiting bytes one by one into a copy of the hash, so the object is
// unchanged and more data can still be added.
uint64_t Checksum64::value() const {
  uint64_t hash = hash_;
  for (size_t b = 0; b < pending_size_; ++b) hash = (hash ^ pending_[b]) * kFnvPrime;
  return hash;
}

uint64_t checksum64(const void* data, size_t size) {
  Checksum64 sum;
  sum.add(data, size);
  return sum.value();
}

const char* sideSuffix(int kind) { return kSuffixes[kind]; }

std::string manifestPath(const std::string& model) { return model + ".sides"; }

// True with manifest->present unset means that there is no manifest, which is no error; false
// means one that cannot be read, is malformed or belongs to a model of another size.
bool readSideManifest(const std::string& model, SideManifest* manifest,
                      std::string* why) {
  *manifest = SideManifest();
  const std::string path = manifestPath(model);
  struct stat st;
  // lstat would refuse a link to a manifest; a link is followed as the
  // model's own would be.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT &&
      ::lstat(path.c_str(), &st) != 0)
    return true;
  // A link whose target is missing also gets here, because lstat still finds the link; it is not
  // taken for an absent manifest.
  std::string text;
  if (!readRegularFile(path, &text, why)) return false;
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  bool model_seen = false;
  const auto fail = [&](const std::string& reason) {
    *why = path + ":" + std::to_string(number) + ": " + reason;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kHeader) return fail(std::string("expected \"") + kHeader + "\"");
      continue;
    }
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind, size, sum, rest;
    // A missing field stays empty and a fourth one lands in rest, so the tests below catch lines
    // that are too short as well as too long.
    fields >> kind >> size >> sum >> rest;
    uint64_t size_value = 0;
    if (kind == "model") {
      if (model_seen) return fail("the model is given twice");
      if (!sum.empty() || !parseNumber(size, 10, &size_value))
        return fail("expected \"model SIZE\"");
      model_seen = true;
      manifest->model_size = size_value;
      continue;
    }
    int k = 0;
    while (k < kSideKinds && kind != kKindNames[k]) ++k;
    uint64_t sum_value = 0;
    if (k == kSideKinds || !rest.empty() || !parseNumber(size, 10, &size_value) ||
        sum.size() != 16 || !parseNumber(sum, 16, &sum_value))
      return fail("expected \"dict|clusters|cascade SIZE CHECKSUM\"");
    SideRecord& record = manifest->sides[k];
    if (record.present) return fail(std::string("the ") + kind + " file is given twice");
    record.present = true;
    record.size = size_value;
    record.checksum = sum_value;
  }
  if (number == 0) return fail(std::string("expected \"") + kHeader + "\"");
  if (!model_seen) {
    *why = path + ": no \"model SIZE\" line";
    return false;
  }
  // Skipped when the model itself cannot be examined; that failure is left to whoever opens it.
  if (::stat(model.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) != manifest->model_size) {
    *why = path + ": written for a model of " + std::to_string(manifest->model_size) +
           " bytes, but " + model + " has " + std::to_string(st.st_size) +
           ": the side files are not the ones it was trained with";
    return false;
  }
  // Set last, so that a manifest refused halfway is not marked as present even though some of its
  // records are already filled.
  manifest->present = true;
  return true;
}

namespace {

// The size and checksum of a regular file, read a piece at a time.
bool checksumFile(const std::string& path, uint64_t* size, uint64_t* sum,
                  std::string* why) {
  Checksum64 checksum;
  uint64_t bytes = 0;
  if (!readRegularFileInPieces(path, 1 << 20,
                               [&](const char* data, size_t n) {
                                 checksum.add(data, n);
                                 // Counted from the bytes actually read, so that size and checksum
                                 // describe the same data.
                                 bytes += n;
                               },
                               why))
    return false;
  *size = bytes;
  *sum = checksum.value();
  return true;
}

// The manifest's verdict on a side file's bytes.
bool matchesRecord(const std::string& path, int kind, const SideManifest& manifest,
                   uint64_t size, uint64_t sum, std::string* why) {
  if (!manifest.present) return true;
  const SideRecord& record = manifest.sides[kind];
  // A file that exists but has no record is refused too: it was added after the manifest was
  // written, and the model was trained without it.
  if (!record.present) {
    *why = path + ": not recorded in " + path.substr(0, path.size() - std::strlen(kSuffixes[kind])) +
           ".sides: the model was trained without it";
    return false;
  }
  // Compared before the checksum because it gives the more telling message, such as a file cut
  // short.
  if (record.size != size) {
    *why = path + ": " + std::to_string(size) + " bytes, not the " +
           std::to_string(record.size) + " of the file the model was trained with" +
           (size < record.size ? " (cut short?)" : "");
    return false;
  }
  if (record.checksum != sum) {
    *why = path + ": its checksum differs from the file the model was trained with";
    return false;
  }
  return true;
}

}  // namespace

bool writeSideManifest(const std::string& model, std::string* why) {
  struct stat st;
  if (::stat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = model + ": not a regular file";
    return false;
  }
  // The model's size must be taken here, since the loop below reuses st for the side files.
  std::string text = std::string(kHeader) + "\nmodel " + std::to_string(st.st_size) + "\n";
  for (int k = 0; k < kSideKinds; ++k) {
    const std::string path = model + kSuffixes[k];
    // An absent side file gets no line, which later makes a file of that kind count as not
    // recorded. Other stat errors go on to checksumFile, which reports them.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    uint64_t size = 0, sum = 0;
    if (!checksumFile(path, &size, &sum, why)) return false;
    text += std::string(kKindNames[k]) + " " + std::to_string(size) + " " + hex64(sum) + "\n";
  }
  const std::string path = manifestPath(model);
  AtomicFile out(path);
  if (!out) {
    *why = path + ": cannot write";
    return false;
  }
  out.write(text.data(), text.size());
  const std::string temporary = out.writtenName();
  // The text goes to a temporary file that takes the manifest's name only in publish(), so a
  // failed write does not replace an existing manifest with a partial one.
  if (!out.finish()) {
    *why = temporary + ": cannot write";
    return false;
  }
  if (!out.publish()) {
    *why = path + ": cannot rename " + temporary + " to it";
    return false;
  }
  return true;
}

bool readSideFile(const std::string& model, int kind, const SideManifest& manifest,
                  std::string* bytes, std::string* why) {
  const std::string path = model + kSuffixes[kind];
  if (!readRegularFile(path, bytes, why)) return false;
  // The checksum is computed only when there is a manifest to compare it with.
  if (manifest.present &&
      !matchesRecord(path, kind, manifest, bytes->size(),
                     checksum64(bytes->data(), bytes->size()), why))
    return false;
  // The builders end every line; a last line without its end is a file
  // cut short (a partial copy, a full disk).
  if (kind != kSideCascade && !bytes->empty() && bytes->back() != '\n') {
    *why = path + ": the last line has no line end (the file is cut short)";
    return false;
  }
  return true;
}

bool checkCascadeFile(const std::string& model, const SideManifest& manifest,
                      std::string* why) {
  // Without a manifest the file is not even opened, so a missing cascade goes unreported here.
  if (!manifest.present) return true;
  const std::string path = model + kSuffixes[kSideCascade];
  uint64_t size = 0, sum = 0;
  return checksumFile(path, &size, &sum, why) &&
         matchesRecord(path, kSideCascade, manifest, size, sum, why);
}

bool checkDictionaryEncoding(const std::string& path, const std::string& text,
                             int standard, std::string* why) {
  const char* const encoding = standard == 1 ? "GBK" : "Big5";
  const char* const name = standard == 1 ? "msra" : "velka";
  // UTF-8 text is well-formed throughout; GBK or Big5 text of any length
  // almost never is, since their trail bytes are rarely continuation bytes.
  size_t wide = 0;
  bool utf8 = true;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end && utf8;) {
    uint32_t cp = 0;
    const size_t n = decodeUtf8(p, end, &cp);
    if (n == 0) utf8 = false;
    // Counts characters of three or more bytes, the length of common Chinese characters in UTF-8.
    // Four are needed for a verdict: two words of two characters reach it, while plain ASCII stays
    // at 0 and passes.
    wide += n >= 3;
    p += n != 0 ? n : 1;
  }
  if (utf8 && wide >= 4) {
    *why = path + ": the dictionary is in UTF-8; the " + name + " standard's is in " + encoding;
    return false;
  }
  // Each word (the first field) is whole characters: a lead byte from 0x81
  // to 0xfe and a trail byte of the encoding, or a byte below 0x81.
  size_t number = 0;
  for (const char* line = text.data(); line < end;) {
    ++number;
    const char* stop =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (stop == nullptr) stop = end;
    // Only the word is checked; whatever follows the first blank or tab is ignored. Neither can be
    // mistaken for half a character, as trail bytes start at 0x40.
    for (const char* p = line; p < stop && *p != ' ' && *p != '\t';) {
      const unsigned char lead = static_cast<unsigned char>(*p);
      if (lead < 0x81 || lead == 0xff) {
        ++p;
        continue;
      }
      // A lead byte at the end of the line gets trail 0, which neither encoding allows, so a
      // halved character is refused.
      const unsigned trail =
          p + 1 < stop ? static_cast<unsigned char>(p[1]) : 0u;
      const bool whole = standard == 1
                             ? trail >= 0x40 && trail <= 0xfe && trail != 0x7f
                             : (trail >= 0x40 && trail <= 0x7e) ||
                                   (trail >= 0xa1 && trail <= 0xfe);
      if (!whole) {
        *why = path + ":" + std::to_string(number) + ": the word is not text in " +
               encoding + ", the " + name + " standard's encoding";
        return false;
      }
      // Steps over both bytes, because a trail byte may itself lie in the ASCII or the lead range:
      // in GBK, D6 D0 is one character, not two leads.
      p += 2;
    }
    line = stop < end ? stop + 1 : end;
  }
  return true;
}

}  // namespace ORVEL
