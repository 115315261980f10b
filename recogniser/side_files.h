// The files beside a recogniser's model (MODEL.dict, MODEL.clusters,
// MODEL.cascade) checked against the ones it was trained with.
//
// The model build writes MODEL.sides, a small manifest of the model's
// size and each side file's size and checksum (Checksum64):
//
//   orvel-sides 1
//   model 48318764
//   dict 1735120 9c1f0e3b2a7d4410
//   clusters 61240 03e1b2c4d5f60718
//
// Before a side file is used its bytes must match its line: a file cut
// short, replaced or rebuilt apart from its model is refused with a
// message naming it. A model directory made before manifests existed has
// none, and then only the structural checks hold (a regular file, not
// empty, ending with its last line's line end, parsed whole, and a
// dictionary in the standard's encoding); nothing is said about the
// missing manifest, so such a directory behaves as it always did.
#ifndef ORVEL_RECOGNISER_SIDE_FILES_H_
#define ORVEL_RECOGNISER_SIDE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ORVEL {

// The manifest's checksum: FNV-1a 64 (its offset basis and prime) taken
// over the bytes as 8-byte little-endian words, the last 0 to 7 bytes one
// at a time as FNV-1a takes every byte. A word at a time reads a cascade
// model of tens of megabytes in a few milliseconds; a text shorter than a
// word gets FNV-1a 64's own value; and since each step is a bijection of
// the state, any change within one word always changes the result.
class Checksum64 {
 public:
  void add(const void* data, size_t size);
  uint64_t value() const;

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
  unsigned char pending_[8] = {};
  size_t pending_size_ = 0;
};
uint64_t checksum64(const void* data, size_t size);

// The kinds of side file, in the manifest's order, and their suffixes.
enum SideKind { kSideDictionary = 0, kSideClusters = 1, kSideCascade = 2 };
constexpr int kSideKinds = 3;
const char* sideSuffix(int kind);  // ".dict", ".clusters", ".cascade"

struct SideRecord {
  bool present = false;
  uint64_t size = 0;
  uint64_t checksum = 0;
};

struct SideManifest {
  bool present = false;  // false: the directory predates manifests
  uint64_t model_size = 0;
  SideRecord sides[kSideKinds];
};

// The manifest's path: MODEL.sides.
std::string manifestPath(const std::string& model);

// Reads MODEL.sides into `manifest`; a missing one leaves it not present
// and succeeds. False with a reason naming the file when it is not a
// regular file, is malformed, or records a model of another size than
// `model`'s.
bool readSideManifest(const std::string& model, SideManifest* manifest,
                      std::string* why);

// Writes MODEL.sides for the side files now beside `model`, under a
// temporary name renamed into place, so that a manifest is always whole.
bool writeSideManifest(const std::string& model, std::string* why);

// Reads side file `kind` of `model` for use: the whole regular file,
// checked against the manifest's record when there is one (its size, then
// its checksum), and for the text kinds refused when its last line has no
// line end. False with the reason in `why`, naming the file. Whether an
// empty file will do is for the caller, who knows what the model reads.
bool readSideFile(const std::string& model, int kind,
                  const SideManifest& manifest, std::string* bytes,
                  std::string* why);

// Checks the cascade model file of `model` against the manifest; true
// when there is no manifest. Reads the whole file, a piece at a time.
bool checkCascadeFile(const std::string& model, const SideManifest& manifest,
                      std::string* why);

// Whether dictionary text is plausibly in the standard's encoding (GBK
// for msra, 1, Big5 for velka, 0): its words are whole characters of it,
// and the text is not UTF-8 instead. False with "PATH[:LINE]: reason".
bool checkDictionaryEncoding(const std::string& path, const std::string& text,
                             int standard, std::string* why);

}  // namespace ORVEL

#endif  // ORVEL_RECOGNISER_SIDE_FILES_H_
