/*
 * Converts named-entity annotations between BIO tags, numbered labels, bracket marks and character
 * spans, with the half-open span as the form in the middle. Corpus tags become spans, and spans
 * become label indexes whose number depends on the character's place in its entity and on the
 * standard. In the other direction a label is reduced to the bracket it opens or closes, and
 * pairing the brackets gives spans again. One table of group offsets per standard drives naming,
 * numbering and decoding, so these agree only while they all read it.
 */
#include "ner_labels.h"

#include <cstdio>
#include <tuple>

namespace ORVEL {

namespace {

// Indexed by the numeric value of EntityType, so the order here must follow the enum; parseType
// and entityTypeName both cast between the two.
const char* const kTypeNames[] = {"LOC", "ORG", "PER"};

// First index of each group of three; -1 where the standard has none.
struct LabelGroups {
  // The field order is the order of the initialisers in groupsOf. A label is the group's first
  // index plus the entity type, so ORG in a group starting at 7 is 8.
  int begin, second, last, third, middle, single;
};

const LabelGroups& groupsOf(NerStandard standard) {
  static const LabelGroups velka = {1, 4, 7, -1, 10, 13};
  static const LabelGroups msra = {1, 4, 7, 10, 13, 16};
  return standard == NerStandard::kMsra ? msra : velka;
}

// Matches case exactly and leaves `*type` untouched when no name fits.
bool parseType(const std::string& word, EntityType* type) {
  for (int t = 0; t < 3; ++t) {
    if (word == kTypeNames[t]) {
      *type = static_cast<EntityType>(t);
      return true;
    }
  }
  return false;
}

// Group of the character at `pos` of an entity of `length` characters.
int groupFor(size_t pos, size_t length, const LabelGroups& g) {
  // The order of the tests settles short entities: a lone character is single before it can be
  // first, and the second of two is last before it can be second. With three characters the groups
  // are begin, second, last.
  if (length == 1) return g.single;
  if (pos == 0) return g.begin;
  if (pos + 1 == length) return g.last;
  if (pos == 1) return g.second;
  if (pos == 2 && g.third >= 0) return g.third;
  return g.middle;
}

}  // namespace

bool EntitySpan::operator<(const EntitySpan& o) const {
  return std::tie(begin, end, type) < std::tie(o.begin, o.end, o.type);
}

bool parseNerStandard(const std::string& word, NerStandard* standard) {
  std::string lower;
  // Folds ASCII letters by hand, so the result does not depend on the locale.
  for (char c : word) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower == "velka") {
    *standard = NerStandard::kVelka;
    return true;
  }
  if (lower == "msra") {
    *standard = NerStandard::kMsra;
    return true;
  }
  return false;
}

const char* nerStandardName(NerStandard standard) {
  return standard == NerStandard::kMsra ? "msra" : "velka";
}

const char* entityTypeName(EntityType type) {
  return kTypeNames[static_cast<int>(type)];
}

size_t nerLabelCount(NerStandard standard) {
  // Label 0 plus three types in each group: 1 + 3 * 6 = 19 for msra, 1 + 3 * 5 = 16 for velka,
  // which has no third group.
  return standard == NerStandard::kMsra ? 19 : 16;
}

std::vector<std::string> nerLabelNames(NerStandard standard) {
  const LabelGroups& g = groupsOf(standard);
  struct Group {
    int first;
    const char* tag;
  };
  const Group groups[] = {{g.begin, "B"},
                          {g.second, "M1"},
                          {g.last, "E"},
                          {g.third, "M2"},
                          {g.middle, "M"},
                          {g.single, "S"}};
  std::vector<std::string> names(nerLabelCount(standard));
  names[0] = "00-O";
  for (const Group& group : groups) {
    // The group velka lacks starts at -1, which would index before the vector.
    if (group.first < 0) continue;
    for (int t = 0; t < 3; ++t) {
      char name[32];
      std::snprintf(name, sizeof(name), "%02d-%s-%s", group.first + t,
                    group.tag, kTypeNames[t]);
      names[group.first + t] = name;
    }
  }
  return names;
}

// On failure `spans` keeps the entities found before the bad tag.
bool spansFromBio(const std::vector<std::string>& tags,
                  std::vector<EntitySpan>* spans, std::string* error) {
  spans->clear();
  bool open = false;
  for (size_t i = 0; i < tags.size(); ++i) {
    const std::string& tag = tags[i];
    EntityType type = EntityType::kLoc;
    // The length test comes first, so the indexing is in range and a bare "B-" is refused.
    // parseType runs last and sets `type` as a side effect.
    const bool inside = tag.size() > 2 && tag[1] == '-' &&
                        (tag[0] == 'B' || tag[0] == 'I') &&
                        parseType(tag.substr(2), &type);
    if (!inside && tag != "O") {
      *error = "unknown tag \"" + tag + "\" at character " +
               std::to_string(i + 1);
      return false;
    }
    if (!inside) {
      open = false;
      continue;
    }
    // An I- tag extends the last span only if no O came between and the type is the same: B-PER
    // I-PER I-LOC gives PER [0, 2) and LOC [2, 3).
    if (tag[0] == 'I' && open && spans->back().type == type) {
      spans->back().end = i + 1;
    } else {
      spans->push_back({i, i + 1, type});
      open = true;
    }
  }
  return true;
}

std::vector<std::string> bioFromSpans(size_t n,
                                      const std::vector<EntitySpan>& spans) {
  std::vector<std::string> tags(n, "O");
  for (const EntitySpan& s : spans) {
    // A span that runs past n is cut off there; where spans overlap, the later one overwrites.
    for (size_t i = s.begin; i < s.end && i < n; ++i) {
      tags[i] = std::string(i == s.begin ? "B-" : "I-") + entityTypeName(s.type);
    }
  }
  return tags;
}

std::vector<unsigned> labelsFromSpans(size_t n,
                                      const std::vector<EntitySpan>& spans,
                                      NerStandard standard) {
  const LabelGroups& g = groupsOf(standard);
  std::vector<unsigned> labels(n, 0);
  for (const EntitySpan& s : spans) {
    const size_t length = s.end - s.begin;
    for (size_t i = s.begin; i < s.end && i < n; ++i) {
      // An ORG entity of five characters becomes 2, 5, 11, 14, 8 in msra and 2, 5, 11, 11, 8 in
      // velka.
      labels[i] = groupFor(i - s.begin, length, g) + static_cast<int>(s.type);
    }
  }
  return labels;
}

EntityMark markForLabel(unsigned label, NerStandard standard) {
  const LabelGroups& g = groupsOf(standard);
  EntityMark mark;
  // An index outside the standard gives a blank mark, just as label 0 and the second, third and
  // middle groups do.
  if (label >= nerLabelCount(standard)) return mark;
  const int l = static_cast<int>(label);
  if (l >= g.begin && l < g.begin + 3) mark.opens = true;
  if (l >= g.last && l < g.last + 3) {
    mark.closes = true;
    mark.type = static_cast<EntityType>(l - g.last);
  }
  // The same index can mean different things: 14 is a single ORG in velka, but a middle ORG
  // without any bracket in msra.
  if (l >= g.single && l < g.single + 3) {
    mark.opens = mark.closes = true;
    mark.type = static_cast<EntityType>(l - g.single);
  }
  return mark;
}

std::vector<EntitySpan> spansFromMarks(const std::vector<EntityMark>& marks,
                                       MarkupBalance* balance) {
  MarkupBalance counts;
  std::vector<EntitySpan> spans;
  bool open = false;
  size_t start = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    // Opening is handled before closing, so that a mark with both gives a span of one character.
    // Opens at 0 and 2 with a close at 3 give [2, 4) and one unclosed bracket.
    if (marks[i].opens) {
      if (open) ++counts.unclosed;
      open = true;
      start = i;
    }
    if (marks[i].closes) {
      if (open) {
        spans.push_back({start, i + 1, marks[i].type});
        open = false;
      } else {
        ++counts.unopened;
      }
    }
  }
  if (open) ++counts.unclosed;
  if (balance) *balance = counts;
  return spans;
}

std::vector<EntitySpan> spansFromLabels(const std::vector<unsigned>& labels,
                                        NerStandard standard,
                                        MarkupBalance* balance) {
  std::vector<EntityMark> marks;
  marks.reserve(labels.size());
  for (unsigned label : labels) marks.push_back(markForLabel(label, standard));
  return spansFromMarks(marks, balance);
}

}  // namespace ORVEL
