// The trainer's binary model file: one description shared by its writer
// (EncoderFeatureIndex::writeBinary), its reader (DecoderFeatureIndex)
// and ner-pack, which checks a trained model and packs it for the
// recogniser. Every field is in the machine's byte order.
//
//   header (ModelHeader, kModelHeaderBytes)
//   label block: label_bytes of NUL-ended label names
//   uint32 template_bytes, then the NUL-ended template lines, padded with
//     NULs so that the trie starts on a kModelBlockAlign boundary
//   trie block: trie_bytes of double-array units
//   weights: maxid floats
//
// The decoder's packed models hold the trie block and the weights alone,
// laid out as from the trie block on here.
#ifndef ORVEL_FEATURES_MODEL_FORMAT_H_
#define ORVEL_FEATURES_MODEL_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace ORVEL {

// The first field of every trained model; a packed model cannot start
// with it, its first trie unit having base 1.
constexpr int32_t kModelVersion = 100;

struct ModelHeader {
  int32_t version;  // kModelVersion
  int32_t reserved;  // 0
  double cost_factor;
  uint32_t maxid;  // weight count
  uint32_t xsize;  // columns a row holds
  uint32_t trie_bytes;
  uint32_t label_bytes;
};

// Where each header field lies, for readers that take the bytes one field
// at a time from a file they have not trusted yet.
constexpr size_t kModelVersionAt = 0;
constexpr size_t kModelCostFactorAt = 8;
constexpr size_t kModelMaxIdAt = 16;
constexpr size_t kModelXSizeAt = 20;
constexpr size_t kModelTrieBytesAt = 24;
constexpr size_t kModelLabelBytesAt = 28;
constexpr size_t kModelHeaderBytes = 32;
// The size field in front of the template block.
constexpr size_t kModelTemplateSizeBytes = 4;
// The trie block and the weights start on such a boundary.
constexpr size_t kModelBlockAlign = 4;

static_assert(sizeof(ModelHeader) == kModelHeaderBytes, "the header has no padding");
static_assert(offsetof(ModelHeader, version) == kModelVersionAt, "version");
static_assert(offsetof(ModelHeader, cost_factor) == kModelCostFactorAt, "cost factor");
static_assert(offsetof(ModelHeader, maxid) == kModelMaxIdAt, "maxid");
static_assert(offsetof(ModelHeader, xsize) == kModelXSizeAt, "xsize");
static_assert(offsetof(ModelHeader, trie_bytes) == kModelTrieBytesAt, "trie bytes");
static_assert(offsetof(ModelHeader, label_bytes) == kModelLabelBytesAt, "label bytes");

}  // namespace ORVEL

#endif  // ORVEL_FEATURES_MODEL_FORMAT_H_
