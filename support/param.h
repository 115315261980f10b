// Option store: parses an option table against an argument vector or one
// option string, builds the help and version texts and hands out typed
// values. Parse errors leave a message in what() and never stop the
// program; the caller decides.
#ifndef ORVEL_SUPPORT_PARAM_H_
#define ORVEL_SUPPORT_PARAM_H_

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ORVEL {

// One record of an option table; a table ends with a record whose
// long_name is null.
struct OptionSpec {
  const char* long_name;     // name after "--" and key of the value
  char letter;               // short form after "-"; first record wins
  const char* default_text;  // stored before parsing; null leaves it unset
  const char* arg_name;      // value name in the help; null for a flag
  const char* description;   // text of the help line
};

// Two-line banner naming the tool kit, shown at the top of the help text
// and by the learner.
extern const char kBanner[];

// Why an argument vector handed in by a C caller cannot be read: a
// negative count, a null vector with a positive count, or a null pointer
// among argv[0..argc-1] (a count that includes the final null, say).
// Empty when it can be read; a null vector with a count of 0 is fine.
std::string argumentVectorFault(int argc, char* const* argv);

class Param {
 public:
  Param();
  virtual ~Param();

  // Stores the table's defaults, then the options of argv[1..argc-1];
  // non-option arguments go to rest(). An element "--" ends the parse.
  // Returns false at the first bad element, with the message in what();
  // what was stored before it stays. With argc below 1 nothing is done.
  bool open(int argc, char** argv, const OptionSpec* table);

  // Same, for one option string cut at white space into words after the
  // program word "1"; at most 64 words in all are parsed, the rest of the
  // string is ignored. Quotes have no meaning.
  bool open(const char* arg, const OptionSpec* table);

  // The value of `key` converted to T, read as a stream would read it;
  // only white space may follow. An unset key or a value that does not
  // convert gives T's zero value. Text is returned as stored.
  template <class T>
  T get(const char* key) const;

  // Stores `value` for `key`; with rewrite false an existing value stays.
  void set(const char* key, const std::string& value, bool rewrite = true);
  void set(const char* key, int value, bool rewrite = true);

  // Non-option arguments in command-line order.
  const std::vector<std::string>& rest() const;

  // Writes the help text to standard output if "help" is set, else the
  // version text if "version" is set, and returns 0; otherwise writes
  // nothing and returns 1.
  int help_or_version() const;

  const std::string& help_text() const;
  const std::string& version_text() const;

  // Messages of failed opens, back to back; empty when none failed.
  const char* what() const;

 private:
  const std::string* find(const char* key) const;

  std::map<std::string, std::string> options_;
  std::vector<std::string> rest_;
  std::string command_;
  std::string help_;
  std::string version_;
  std::string what_;
};

template <class T>
T Param::get(const char* key) const {
  const std::string* text = find(key);
  if (!text) return T();
  std::istringstream is(*text);
  T value;
  if (!(is >> value)) return T();
  char c;
  while (is.get(c)) {
    if (!std::isspace(static_cast<unsigned char>(c))) return T();
  }
  return value;
}

template <>
std::string Param::get<std::string>(const char* key) const;

}  // namespace ORVEL

#endif  // ORVEL_SUPPORT_PARAM_H_
