// Label scheme of the two named-entity standards, and the ways between BIO
// tags, label indexes, recogniser markup and entity spans.
//
// The recogniser gives each label index a fixed markup, and the trainer
// numbers labels by the byte-wise rank of their names. Every name therefore
// starts with its own two-digit index, so that sorting the names yields the
// index order the markup expects. Within each group the types come in the
// order LOC, ORG, PER.
//
//   index   msra name    velka name   character of an entity
//   0       00-O         00-O         outside any entity
//   1-3     01-B-LOC     01-B-LOC     first, entity of two or more characters
//   4-6     04-M1-LOC    04-M1-LOC    second, entity of three or more
//   7-9     07-E-LOC     07-E-LOC     last, entity of two or more
//   10-12   10-M2-LOC    10-M-LOC     msra: third, entity of four or more;
//                                     velka: any middle one after the second
//   13-15   13-M-LOC     13-S-LOC     msra: any middle one after the third;
//                                     velka: the only one
//   16-18   16-S-LOC     (none)       msra: the only one
//
// (ORG and PER follow LOC at index + 1 and + 2: 02-B-ORG, 03-B-PER, ...)
// msra has 19 labels, velka 16.
#ifndef ORVEL_TOOLS_NER_LABELS_H_
#define ORVEL_TOOLS_NER_LABELS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace ORVEL {

// Values are the recogniser's standard indexes.
enum class NerStandard { kVelka = 0, kMsra = 1 };

// Accepts "velka" and "msra" in any ASCII case.
bool parseNerStandard(const std::string& word, NerStandard* standard);
const char* nerStandardName(NerStandard standard);  // "velka" or "msra"

enum class EntityType { kLoc = 0, kOrg = 1, kPer = 2 };
const char* entityTypeName(EntityType type);  // "LOC", "ORG", "PER"

// Characters [begin, end) of one sentence form one entity.
struct EntitySpan {
  size_t begin;
  size_t end;
  EntityType type;
  bool operator==(const EntitySpan& o) const {
    return begin == o.begin && end == o.end && type == o.type;
  }
  bool operator<(const EntitySpan& o) const;
};

size_t nerLabelCount(NerStandard standard);  // 16 or 19
// Label names in index order (see the table above).
std::vector<std::string> nerLabelNames(NerStandard standard);

// Entities of a BIO tag sequence (O, B-X, I-X with X one of LOC, ORG,
// PER). An I-X that follows neither B-X nor I-X starts a new entity, as
// B-X would. Fails with a message naming the position on any other tag.
bool spansFromBio(const std::vector<std::string>& tags,
                  std::vector<EntitySpan>* spans, std::string* error);
// BIO tags of n characters holding the given (non-overlapping) entities.
std::vector<std::string> bioFromSpans(size_t n,
                                      const std::vector<EntitySpan>& spans);

// Label indexes of n characters holding the given entities.
std::vector<unsigned> labelsFromSpans(size_t n,
                                      const std::vector<EntitySpan>& spans,
                                      NerStandard standard);

// What the recogniser writes around one character: " [" before it when
// `opens`, "]/TYPE " after it when `closes`.
struct EntityMark {
  bool opens = false;
  bool closes = false;
  EntityType type = EntityType::kLoc;  // of the closing part
};

EntityMark markForLabel(unsigned label, NerStandard standard);

// Brackets that do not pair up, which give no entity.
struct MarkupBalance {
  size_t unclosed = 0;  // " [" without its closing part
  size_t unopened = 0;  // closing part without " ["
};

// Pairs each closing part with the nearest open " [" before it; the
// entity takes the closing part's type. A second " [" before a close
// leaves the first one unclosed. `balance` may be null.
std::vector<EntitySpan> spansFromMarks(const std::vector<EntityMark>& marks,
                                       MarkupBalance* balance);

// The entities the recogniser's markup shows for these label indexes.
std::vector<EntitySpan> spansFromLabels(const std::vector<unsigned>& labels,
                                        NerStandard standard,
                                        MarkupBalance* balance);

}  // namespace ORVEL

#endif  // ORVEL_TOOLS_NER_LABELS_H_
