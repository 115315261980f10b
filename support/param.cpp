/*
 * Turns command-line elements into a map from long option names to text, and builds the help and
 * version texts on the way. The string form of open cuts out words and hands them to the
 * argument-vector form, so both follow the same parsing rules. Conversion waits until get, so a
 * malformed number is not a parse error. help_or_version prints what an earlier open built.
 */
#include "support/param.h"

#include <cstring>
#include <iostream>
#include <string>

namespace ORVEL {

const char kBanner[] =
    "ORVEL: linear-chain CRF tool kit\n"
    "Copyright (C) the ORVEL developers\n";

namespace {

// Also the program word for the string form of open, so there the usage line shows this text.
const char kPackage[] = "1";
const char kVersion[] = "0.50";
const size_t kMaxWords = 64;

std::string quoted(const char* element) {
  return std::string("`") + element + "`";
}

// Compares the length as well as the text, since name may run on into "=value": for "--model=x"
// the length is 5, and "--mod" does not match "model".
const OptionSpec* findLong(const OptionSpec* table, const char* name,
                           size_t length) {
  for (const OptionSpec* o = table; o && o->long_name; ++o) {
    if (std::strlen(o->long_name) == length &&
        std::strncmp(o->long_name, name, length) == 0) {
      return o;
    }
  }
  return nullptr;
}

const OptionSpec* findShort(const OptionSpec* table, char letter) {
  for (const OptionSpec* o = table; o && o->long_name; ++o) {
    if (o->letter == letter) return o;
  }
  return nullptr;
}

size_t nameWidth(const OptionSpec& o) {
  size_t width = std::strlen(o.long_name);
  if (o.arg_name) width += 1 + std::strlen(o.arg_name);
  return width;
}

// Pads each name to the widest plus two, so that descriptions line up: with a widest of 10, "help"
// (4) gets 8 spaces.
std::string helpLines(const OptionSpec* table) {
  size_t widest = 0;
  for (const OptionSpec* o = table; o && o->long_name; ++o) {
    if (nameWidth(*o) > widest) widest = nameWidth(*o);
  }
  std::string lines;
  for (const OptionSpec* o = table; o && o->long_name; ++o) {
    lines += " -";
    lines += o->letter;
    lines += ", --";
    lines += o->long_name;
    if (o->arg_name) {
      lines += '=';
      lines += o->arg_name;
    }
    lines.append(widest + 2 - nameWidth(*o), ' ');
    if (o->description) lines += o->description;
    lines += '\n';
  }
  return lines;
}

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

std::string argumentVectorFault(int argc, char* const* argv) {
  if (argc < 0) return "argc is negative: " + std::to_string(argc);
  if (argc > 0 && !argv)
    return "argv is a null pointer but argc is " + std::to_string(argc);
  for (int i = 0; i < argc; ++i)
    if (!argv[i])
      return "argv[" + std::to_string(i) + "] is a null pointer (argc is " +
             std::to_string(argc) + ")";
  return std::string();
}

Param::Param() {}

Param::~Param() {}

bool Param::open(int argc, char** argv, const OptionSpec* table) {
  if (argc < 1) {
    command_ = "unknown";
    return true;
  }
  command_ = argv[0];
  // Built before any element is parsed, so the help text is there even when a bad element makes
  // open fail.
  help_ = std::string(kBanner) + "\nUsage: " + command_ +
          " [options] files\n" + helpLines(table) + "\n";
  version_ = std::string(kPackage) + " of " + kVersion + "\n";

  // Defaults go in first, so that options given on the command line replace them.
  for (const OptionSpec* o = table; o && o->long_name; ++o) {
    if (o->default_text) set(o->long_name, o->default_text);
  }

  for (int i = 1; i < argc; ++i) {
    const char* element = argv[i];
    if (element[0] != '-') {
      rest_.push_back(element);
      continue;
    }
    if (element[1] == '\0') continue;  // a lone "-" means nothing

    if (element[1] == '-') {
      const char* name = element + 2;
      const char* equals = std::strchr(name, '=');
      const size_t length =
          equals ? static_cast<size_t>(equals - name) : std::strlen(name);
      // Elements after it are neither parsed nor added to rest().
      if (length == 0) return true;  // "--" ends the options
      const OptionSpec* o = findLong(table, name, length);
      if (!o) {
        what_ += "unrecognized option " + quoted(element);
        return false;
      }
      if (!o->arg_name) {
        if (equals) {
          what_ += quoted(element) + " dosen't allow an argument";
          return false;
        }
        set(o->long_name, "1");
      } else if (equals) {
        if (equals[1] == '\0') {
          what_ += quoted(element) + " requres an argument";
          return false;
        }
        set(o->long_name, equals + 1);
      } else {
        // The next element is taken as the value even when it starts with a dash; only the end of
        // the vector is an error.
        if (i + 1 == argc) {
          what_ += quoted(element) + " requres an argument";
          return false;
        }
        set(o->long_name, argv[++i]);
      }
      continue;
    }

    // Only one letter is read: what follows it is the value, as in "-f3", or an error for a flag,
    // so flags cannot be joined. The value goes under the long name, so both spellings share one
    // key.
    const OptionSpec* o = findShort(table, element[1]);
    if (!o) {
      what_ += "unrecognized option " + quoted(element);
      return false;
    }
    const char* attached = element + 2;
    if (!o->arg_name) {
      if (*attached != '\0') {
        what_ += quoted(element) + " dosen't allow an argument";
        return false;
      }
      set(o->long_name, "1");
    } else if (*attached != '\0') {
      set(o->long_name, attached);
    } else {
      if (i + 1 == argc) {
        what_ += quoted(element) + " requres an argument";
        return false;
      }
      set(o->long_name, argv[++i]);
    }
  }
  return true;
}

bool Param::open(const char* arg, const OptionSpec* table) {
  // Words are copied out, so an option string of any length is fine.
  std::vector<std::string> words(1, kPackage);
  const char* p = arg ? arg : "";
  while (words.size() < kMaxWords) {
    while (*p && isWhite(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !isWhite(*p)) ++p;
    words.emplace_back(start, p);
  }
  std::vector<char*> argv;
  argv.reserve(words.size());
  // Pointers are taken only once words has stopped growing, since growth can move the strings.
  // They need not outlive the call: rest_ and options_ hold copies.
  for (std::string& word : words) argv.push_back(&word[0]);
  return open(static_cast<int>(argv.size()), argv.data(), table);
}

// Bypasses the stream of the general get, which would read "a b" as "a", then meet the "b" and
// return an empty string.
template <>
std::string Param::get<std::string>(const char* key) const {
  const std::string* text = find(key);
  return text ? *text : std::string();
}

void Param::set(const char* key, const std::string& value, bool rewrite) {
  if (!rewrite && options_.count(key)) return;
  options_[key] = value;
}

void Param::set(const char* key, int value, bool rewrite) {
  set(key, std::to_string(value), rewrite);
}

const std::vector<std::string>& Param::rest() const { return rest_; }

int Param::help_or_version() const {
  // A flag is stored as "1", which the stream reads as true; an unset key gives false.
  if (get<bool>("help")) {
    std::cout << help_;
    return 0;
  }
  if (get<bool>("version")) {
    std::cout << version_;
    return 0;
  }
  return 1;
}

const std::string& Param::help_text() const { return help_; }

const std::string& Param::version_text() const { return version_; }

const char* Param::what() const { return what_.c_str(); }

const std::string* Param::find(const char* key) const {
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &it->second;
}

}  // namespace ORVEL
