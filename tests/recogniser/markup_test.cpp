/*
 * Checks the exact bytes of the recogniser's two writers: the entity markup put around a character
 * for its label, and the time report at the end of a run. The markup tests go from single labels
 * over label sequences to streams that run out of room, and they hold writeMarkup and appendMarkup
 * to one table. The report tests cover number formatting, division by zero and format flags set by
 * the caller.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/recogniser.h"

namespace {

using ORVEL::kStandardMsra;
using ORVEL::kStandardVelka;
using ORVEL::writeMarkup;

std::string markupOf(const std::string& character, size_t label,
                     int standard) {
  std::ostringstream os;
  writeMarkup(os, character, label, standard);
  return os.str();
}

// appendMarkup's bytes, after a text already there.
std::string appendedMarkupOf(const std::string& character, size_t label,
                             int standard) {
  // Text already in the string must survive; the six letters of "before" are then cut off, so the
  // result compares directly with markupOf's.
  std::string out = "before";
  ORVEL::appendMarkup(&out, character.data(), character.size(), label, standard);
  EXPECT_EQ(0u, out.find("before"));
  return out.substr(6);
}

// The two standards differ only from label 13 on. Labels 13 to 15 are one-character entities in
// velka but plain in msra, where 16 to 18 take that part. Label 14, for example, gives " [X]/ORG "
// in velka and "X" in msra. A label without a meaning drops the character itself, not just its
// brackets.
TEST(WriteMarkup, EveryLabelOfBothStandards) {
  // Output for the character X under label 0, 1, 2, ... 19.
  const std::vector<std::string> velka = {
      "X",          " [X",        " [X",        " [X",      "X",
      "X",          "X",          "X]/LOC ",    "X]/ORG ",  "X]/PER ",
      "X",          "X",          "X",          " [X]/LOC ", " [X]/ORG ",
      " [X]/PER ",  "",           "",           "",         "",
  };
  const std::vector<std::string> msra = {
      "X",          " [X",        " [X",        " [X",      "X",
      "X",          "X",          "X]/LOC ",    "X]/ORG ",  "X]/PER ",
      "X",          "X",          "X",          "X",        "X",
      "X",          " [X]/LOC ",  " [X]/ORG ",  " [X]/PER ", "",
  };
  // The size of the velka table bounds the loop for both, so the msra table needs the same number
  // of entries.
  for (size_t label = 0; label < velka.size(); ++label) {
    EXPECT_EQ(markupOf("X", label, kStandardVelka), velka[label])
        << "velka label " << label;
    EXPECT_EQ(markupOf("X", label, kStandardMsra), msra[label])
        << "msra label " << label;
    // The markup of a whole line is gathered with appendMarkup.
    EXPECT_EQ(appendedMarkupOf("X", label, kStandardVelka), velka[label])
        << "velka label " << label;
    EXPECT_EQ(appendedMarkupOf("X", label, kStandardMsra), msra[label])
        << "msra label " << label;
  }
  // The largest size_t as a label, and a standard that is neither of the two, write nothing at
  // all.
  EXPECT_EQ(markupOf("X", static_cast<size_t>(-1), kStandardMsra), "");
  EXPECT_EQ(markupOf("X", 0, 2), "");
  EXPECT_EQ(appendedMarkupOf("X", static_cast<size_t>(-1), kStandardMsra), "");
  EXPECT_EQ(appendedMarkupOf("X", 0, 2), "");
}

struct SequenceCase {
  int standard;
  std::vector<size_t> labels;  // for X, Y, Z
  std::string output;
};

// The entity type is written by the closing label alone. With {1, 4, 9} the pieces are " [X", "Y"
// and "Z]/PER ", joined to " [XYZ]/PER ". Neighbouring entities are two spaces apart, as each
// brings its own space before and after.
TEST(WriteMarkup, LabelSequences) {
  const SequenceCase cases[] = {
      {kStandardMsra, {1, 4, 9}, " [XYZ]/PER "},
      {kStandardVelka, {3, 5, 7}, " [XYZ]/LOC "},
      {kStandardMsra, {2, 6, 8}, " [XYZ]/ORG "},
      {kStandardMsra, {0, 0, 0}, "XYZ"},
      {kStandardVelka, {15, 0, 0}, " [X]/PER YZ"},
      {kStandardMsra, {15, 0, 0}, "XYZ"},
      {kStandardMsra, {16, 17, 18}, " [X]/LOC  [Y]/ORG  [Z]/PER "},
      {kStandardVelka, {16, 0, 0}, "YZ"},
      // Brackets are not balanced: an open or a close may stand alone.
      {kStandardMsra, {2, 0, 0}, " [XYZ"},
      {kStandardVelka, {0, 9, 0}, "XY]/PER Z"},
  };
  for (const SequenceCase& c : cases) {
    const std::string characters[] = {"X", "Y", "Z"};
    std::ostringstream os;
    for (size_t k = 0; k < 3; ++k) {
      writeMarkup(os, characters[k], c.labels[k], c.standard);
    }
    EXPECT_EQ(os.str(), c.output)
        << "standard " << c.standard << " labels " << c.labels[0] << ","
        << c.labels[1] << "," << c.labels[2];
  }
}

TEST(WriteMarkup, CharacterBytesPassUnchanged) {
  EXPECT_EQ(markupOf("\xC4\xE3", 16, kStandardMsra), " [\xC4\xE3]/LOC ");
  // Half of a two-byte character is passed on as it is, with no check of the encoding.
  EXPECT_EQ(markupOf("\xC4", 9, kStandardMsra), "\xC4]/PER ");
  // Built with a length, because the literal "\0" would convert to an empty string.
  EXPECT_EQ(markupOf(std::string(1, '\0'), 0, kStandardVelka),
            std::string(1, '\0'));
}

struct ReportCase {
  unsigned long ms;
  uint32_t characters;
  std::string speed;
};

// The speed is passed as text, so the tests compare its printed form and not a rounded value.
std::string reportWith(const std::string& ms, const std::string& speed) {
  return "\nTime = " + ms + " ms\nSpeed = " + speed + " char/s\nDone\n";
}

// Takes at most `room` characters, one at a time, as a full disk would.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(size_t room) : room_(room) {}
  const std::string& text() const { return text_; }

 protected:
  // The class sets up no put area, so every character written arrives here. Returning eof is how
  // the buffer reports failure to its stream.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || text_.size() == room_)
      return traits_type::eof();
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t room_;
  std::string text_;
};

// A stream tied to another takes the path of ostream::write; an untied
// one the direct one. Both leave the same bytes and the same state, for
// every label and wherever the room runs out, and neither writes to a
// stream that has failed.
TEST(WriteMarkup, DirectWritesFailAsStreamWrites) {
  std::ostringstream other;
  for (int standard : {kStandardVelka, kStandardMsra}) {
    for (size_t label = 0; label < 20; ++label) {
      // The first call writes at most ten characters, as in " [XY]/PER ", and the second at most
      // nine. Rooms 0 to 12 therefore stop some runs inside the first call and others inside the
      // second, and let the short ones finish.
      for (size_t room = 0; room <= 12; ++room) {
        LimitedBuffer direct_buffer(room), tied_buffer(room);
        std::ostream direct(&direct_buffer), tied(&tied_buffer);
        tied.tie(&other);
        for (std::ostream* os : {&direct, &tied}) {
          writeMarkup(*os, "XY", label, standard);
          // In msra this cycles through the one-character entities 16 to 18 and the silent 19; in
          // velka all four write nothing. After a failed first call it must add nothing.
          writeMarkup(*os, "Z", 16 + label % 4, standard);
        }
        EXPECT_EQ(tied_buffer.text(), direct_buffer.text())
            << standard << " " << label << " " << room;
        EXPECT_EQ(tied.rdstate(), direct.rdstate())
            << standard << " " << label << " " << room;
      }
    }
  }
  // With room for 100 characters, an empty buffer can only come from the failbit; label 18 would
  // otherwise write " [X]/PER ".
  LimitedBuffer buffer(100);
  std::ostream failed(&buffer);
  failed.setstate(std::ios::failbit);
  writeMarkup(failed, "X", 18, kStandardMsra);
  EXPECT_EQ("", buffer.text());
}

// Speed is characters per second with six significant digits: 1 character in 7 ms is 1000 / 7,
// printed as 142.857. Large values switch to an exponent, and characters in 0 ms give inf.
TEST(WriteTimeReport, DefaultFloatingPointFormat) {
  const ReportCase cases[] = {
      {2, 1000, "500000"},   {3, 1000, "333333"}, {7, 1, "142.857"},
      {1, 1000000, "1e+09"}, {1000, 0, "0"},      {0, 5, "inf"},
  };
  for (const ReportCase& c : cases) {
    std::ostringstream os;
    ORVEL::writeTimeReport(os, c.ms, c.characters);
    EXPECT_EQ(os.str(), reportWith(std::to_string(c.ms), c.speed));
  }
}

// Zero divided by zero may carry a sign bit, which some libraries print, so both nan and -nan are
// accepted.
TEST(WriteTimeReport, NothingInNoTimeIsNotANumber) {
  std::ostringstream os;
  ORVEL::writeTimeReport(os, 0, 0);
  EXPECT_TRUE(std::regex_match(
      os.str(), std::regex("\nTime = 0 ms\nSpeed = -?nan char/s\nDone\n")))
      << os.str();
}

TEST(WriteTimeReport, CallerStreamFormatDoesNotLeakIn) {
  std::ostringstream os;
  // If these flags reached the report, the speed would read +142.9 instead of 142.857.
  os << std::fixed << std::setprecision(1) << std::showpos;
  ORVEL::writeTimeReport(os, 7, 1);
  EXPECT_EQ(os.str(), reportWith("7", "142.857"));
}

}  // namespace
