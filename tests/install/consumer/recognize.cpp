// A user's program over <orvel/recognizer.h> alone: recognises a UTF-8
// file with the models of a folder, writes the markup to a file and one
// line per entity to standard output, and checks what the interface
// promises of each entity.
//
// usage: recognize MODEL_DIR STANDARD INPUT MARKUP_OUT
#include <orvel/recognizer.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

namespace {

size_t codePoints(const std::string& text, size_t end) {
  size_t n = 0;
  for (size_t i = 0; i < end; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: recognize MODEL_DIR STANDARD INPUT MARKUP_OUT\n";
    return 2;
  }
  std::string error;
  if (ORVEL::Recognizer::open(argv[1], "gb2312", &error) ||
      error.find("illegal standard ID") == std::string::npos) {
    std::cerr << "a bad standard was not refused: " << error << "\n";
    return 1;
  }
  std::unique_ptr<ORVEL::Recognizer> recognizer =
      ORVEL::Recognizer::open(argv[1], argv[2], &error);
  if (!recognizer) {
    std::cerr << error << "\n";
    return 1;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  ORVEL::Recognition result;
  if (!recognizer->recognize(text, &result, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::ofstream(argv[4], std::ios::binary) << result.markup;
  int bad = 0;
  for (const ORVEL::Entity& e : result.entities) {
    // The sample is well-formed UTF-8, so character offsets are code
    // point counts.
    if (e.text != text.substr(e.begin, e.end - e.begin) ||
        e.char_begin != codePoints(text, e.begin) ||
        e.char_end != codePoints(text, e.end) ||
        (e.type != "PER" && e.type != "ORG" && e.type != "LOC"))
      ++bad;
    std::cout << e.type << " " << e.begin << " " << e.end << " " << e.text
              << "\n";
  }
  std::cout << "lines " << result.lines << " characters " << result.characters
            << " entities " << result.entities.size() << "\n";
  if (bad != 0) std::cerr << bad << " entities do not match the text\n";
  return bad == 0 ? 0 : 1;
}
