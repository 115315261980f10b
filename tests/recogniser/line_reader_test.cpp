/*
 * Each case sends bytes through a real temporary file and LineReader, then compares the lines that
 * come back. The cases fix what ends a line and what stays in it, and a last test separates a read
 * error from the end of the file, both of which make next() return false.
 */
#include "recogniser/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ORVEL::LineReader;

std::vector<std::string> readAll(const std::string& content, bool* failed) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::fwrite(content.data(), 1, content.size(), file);
  // A stream just written to must be repositioned before it is read; this also takes the reader
  // back to the first byte.
  std::rewind(file);
  LineReader reader(file);
  std::vector<std::string> lines;
  std::string line = "stale";
  while (reader.next(&line)) lines.push_back(line);
  EXPECT_FALSE(reader.next(&line));  // stays at the end
  *failed = reader.failed();
  std::fclose(file);
  return lines;
}

struct ReaderCase {
  std::string content;
  std::vector<std::string> lines;
};

TEST(LineReader, LineEnds) {
  const std::string long_line(70000, 'x');
  // A LF ends a line and takes one CR directly before it along, so "ab\r\r\n" gives "ab\r".
  const ReaderCase cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"ab\ncd\n", {"ab", "cd"}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\ncd\r\n", {"ab", "cd"}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"ab\r\r\n", {"ab\r"}},
      {"ab\r", {"ab\r"}},
      {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')}},
      // Lines longer than the read buffer, and a CR/LF split across refills.
      {long_line + "\n" + long_line, {long_line, long_line}},
      {std::string(65535, 'y') + "\r\nz", {std::string(65535, 'y'), "z"}},
  };
  for (const ReaderCase& c : cases) {
    // Starts true so that a readAll that returns early, without setting it, fails the check below.
    bool failed = true;
    EXPECT_EQ(readAll(c.content, &failed), c.lines)
        << "content of " << c.content.size() << " bytes";
    EXPECT_FALSE(failed);
  }
}

TEST(LineReader, ReadErrorIsNotAnEnd) {
  // Opening a directory for reading may succeed; reading it fails.
  const std::string dir = std::filesystem::temp_directory_path().string();
  std::FILE* file = std::fopen(dir.c_str(), "rb");
  if (file == nullptr) GTEST_SKIP() << "directories cannot be opened here";
  LineReader reader(file);
  std::string line;
  EXPECT_FALSE(reader.next(&line));
  EXPECT_TRUE(reader.failed());
  std::fclose(file);
}

}  // namespace
