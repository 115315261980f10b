// The named-entity recogniser of mivolo for text held in memory, for C++
// programs built against an installed ORVEL: a model of a standard opened
// with everything it reads beside its file (MODEL.dict, MODEL.clusters,
// MODEL.cascade), and UTF-8 text labelled as `mivolo --utf8` labels a file.
//
//   #include <orvel/recognizer.h>
//   std::string error;
//   std::unique_ptr<ORVEL::Recognizer> r =
//       ORVEL::Recognizer::open("/srv/models", "msra", &error);
//   if (!r) { std::cerr << error << "\n"; return 1; }
//   ORVEL::Recognition out;
//   if (r->recognize("我在北京工作。", &out, &error))
//     for (const ORVEL::Entity& e : out.entities)
//       std::cout << e.type << " " << e.text << "\n";  // LOC 北京
//
// Link with ORVEL::orvel (CMake) or `pkg-config --libs orvel`. Only this
// header and the standard library are needed; the library's internals stay
// behind it.
#ifndef ORVEL_RECOGNIZER_H_
#define ORVEL_RECOGNIZER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ORVEL {

// One entity of a text.
struct Entity {
  size_t begin = 0;       // byte offset of its first character in the text
  size_t end = 0;         // byte offset after its last character
  size_t char_begin = 0;  // the same as code point offsets; a byte that is
  size_t char_end = 0;    // not UTF-8 counts as one
  std::string type;       // "LOC", "ORG" or "PER"
  std::string text;       // its bytes: text.substr(begin, end - begin)
};

// What one text gave.
struct Recognition {
  // The text with every entity marked as " [" + characters + "]/PER "
  // ("]/ORG ", "]/LOC "): what `mivolo --utf8` writes for it.
  std::string markup;
  std::vector<Entity> entities;  // in text order
  size_t lines = 0;
  size_t sentences = 0;
  size_t characters = 0;     // the characters labelled
  size_t invalid_bytes = 0;  // bytes that are not UTF-8, kept as they are
};

// A model of one standard, open. Not safe for use from several threads at
// once; open one Recognizer per thread instead.
class Recognizer {
 public:
  // Opens model-velka3ne or model-msra3ne for `standard` ("velka" or
  // "msra", in any case) from the folder `dir`, with the files its
  // features read beside it. An empty `dir` means the folder named by the
  // environment's ORVEL_MODEL_DIR when it is set and not empty, else the
  // current directory, as for mivolo. Null on failure, with the reason in
  // `*error` (when `error` is not null).
  static std::unique_ptr<Recognizer> open(const std::string& dir,
                                          const std::string& standard,
                                          std::string* error);

  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // Labels the UTF-8 text `utf8` and fills `*result` (its old content
  // replaced). Lines end at LF, a CR before it belongs to the line end, a
  // last line without LF is still a line, a leading byte-order mark is
  // skipped; offsets count from the start of `utf8`. False when the model
  // fails on a sentence, with the reason in `*error` (when not null);
  // `*result` then holds the lines before it.
  bool recognize(const std::string& utf8, Recognition* result,
                 std::string* error = nullptr);

  // "velka" or "msra".
  const std::string& standard() const;
  // The path of the model file opened.
  const std::string& model() const;

 private:
  struct Impl;
  explicit Recognizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ORVEL

#endif  // ORVEL_RECOGNIZER_H_
