// Fuzz target: the option store on arbitrary words, with the tagger's and
// the learner's tables.
//
// The input is cut at NUL bytes into the elements of an argument vector.
// The same bytes, NULs read as line feeds, are also given to the
// option-string form. When every element is a non-empty word without white
// space and there are fewer than 64 of them, both forms see the same words
// and must agree on everything they store and report.
#ifndef ORVEL_TESTS_FUZZ_OPTION_PARSER_TARGET_H_
#define ORVEL_TESTS_FUZZ_OPTION_PARSER_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "support/param.h"
#include "tagger/options.h"
#include "training/learner_options.h"

namespace orvel_fuzz {
namespace option_parser {

inline bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What any store must satisfy after open(), whatever the words were.
inline void checkStore(const ORVEL::Param& param, bool ok,
                       const std::vector<std::string>& words,
                       const ORVEL::OptionSpec* table) {
  const std::string what = param.what();
  FUZZ_CHECK(ok == what.empty());
  if (!ok) {
    const bool unrecognised = what.compare(0, 21, "unrecognized option `") == 0;
    FUZZ_CHECK(unrecognised || what[0] == '`');
    FUZZ_CHECK(unrecognised ? endsWith(what, "`")
                            : endsWith(what, "` requres an argument") ||
                                  endsWith(what, "` dosen't allow an argument"));
  }

  // Rest arguments are words that do not start with '-', in word order.
  size_t w = 1;
  for (const std::string& r : param.rest()) {
    FUZZ_CHECK(r.empty() || r[0] != '-');
    while (w < words.size() && words[w] != r) ++w;
    FUZZ_CHECK(w < words.size());
    ++w;
  }

  FUZZ_CHECK(param.version_text() == "1 of 0.50\n");
  for (const ORVEL::OptionSpec* o = table; o->long_name; ++o) {
    FUZZ_CHECK(param.help_text().find(o->long_name) != std::string::npos);
    // Every typed read must cope with any stored text.
    (void)param.get<int>(o->long_name);
    (void)param.get<bool>(o->long_name);
    (void)param.get<double>(o->long_name);
    (void)param.get<float>(o->long_name);
    (void)param.get<unsigned short>(o->long_name);
    // A stored value is the default, "1" for a flag, or the tail of a word
    // (the whole word, the part after "=" or after the letter).
    const std::string value = param.get<std::string>(o->long_name);
    if (value.empty() || value == "1" ||
        (o->default_text && value == o->default_text))
      continue;
    bool found = false;
    for (size_t k = 1; k < words.size() && !found; ++k)
      found = endsWith(words[k], value);
    FUZZ_CHECK(found);
  }
}

inline int run(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // Word 0 is the program word the option-string form puts first.
  std::vector<std::string> words(1, "1");
  const size_t kMaxElements = 512;
  size_t start = 0;
  for (size_t i = 0; i <= size && words.size() < kMaxElements; ++i) {
    if (i == size || bytes[i] == '\0') {
      words.emplace_back(bytes + start, i - start);
      start = i + 1;
    }
  }

  bool comparable = words.size() < 64;
  for (size_t k = 1; k < words.size() && comparable; ++k) {
    comparable = !words[k].empty();
    for (char c : words[k]) comparable = comparable && !isWhite(c);
  }

  std::string text(bytes, size);
  for (char& c : text)
    if (c == '\0') c = '\n';

  const ORVEL::OptionSpec* tables[] = {ORVEL::long_options,
                                       ORVEL::learner_options};
  for (const ORVEL::OptionSpec* table : tables) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    ORVEL::Param vector_form;
    const bool vector_ok = vector_form.open(
        static_cast<int>(words.size()), argv.data(), table);
    checkStore(vector_form, vector_ok, words, table);

    ORVEL::Param string_form;
    const bool string_ok = string_form.open(text.c_str(), table);
    if (comparable) {
      checkStore(string_form, string_ok, words, table);
      FUZZ_CHECK(vector_ok == string_ok);
      FUZZ_CHECK(std::strcmp(vector_form.what(), string_form.what()) == 0);
      FUZZ_CHECK(vector_form.rest() == string_form.rest());
      FUZZ_CHECK(vector_form.help_text() == string_form.help_text());
      for (const ORVEL::OptionSpec* o = table; o->long_name; ++o) {
        FUZZ_CHECK(vector_form.get<std::string>(o->long_name) ==
                   string_form.get<std::string>(o->long_name));
      }
    } else {
      FUZZ_CHECK(string_ok == (*string_form.what() == '\0'));
    }
  }
  return 0;
}

}  // namespace option_parser
}  // namespace orvel_fuzz

#endif  // ORVEL_TESTS_FUZZ_OPTION_PARSER_TARGET_H_
