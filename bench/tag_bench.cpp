// Tagging speed through the C++ Tagger interface, the reference for the
// Python binding's figure (bench/python-bench): the sentences of a
// column-format file are read into memory once, then each round feeds
// every sentence with clear, add (ready-made columns), parse and reads
// y() of each row, as orvel.Tagger.tag does.
//
// usage: tag_bench MODEL FILE [ROUNDS [COLUMNS]]
//   COLUMNS: columns given per row (default: all of the file's but the
//   last, the answer).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvel/tagger.h"

namespace {

using Row = std::vector<std::string>;
using Sentence = std::vector<Row>;

std::vector<Sentence> readColumns(const char* path, size_t columns) {
  std::ifstream in(path);
  std::vector<Sentence> out(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    std::istringstream fields(line);
    Row row;
    std::string f;
    while (fields >> f) row.push_back(f);
    if (columns == 0) columns = row.size() > 1 ? row.size() - 1 : 1;
    if (row.size() > columns) row.resize(columns);
    out.back().push_back(row);
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODEL FILE [ROUNDS [COLUMNS]]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const size_t columns = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  const std::string options = std::string("-m ") + argv[1];
  std::unique_ptr<ORVEL::Tagger> tagger(ORVEL::createTagger(options.c_str()));
  if (!tagger) {
    std::fprintf(stderr, "%s\n", ORVEL::getTaggerError());
    return 1;
  }
  const std::vector<Sentence> sentences = readColumns(argv[2], columns);
  size_t tokens = 0;
  for (const Sentence& s : sentences) tokens += s.size();
  std::vector<const char*> cols;
  std::vector<size_t> labels;
  size_t checksum = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (const Sentence& s : sentences) {
      tagger->clear();
      for (const Row& row : s) {
        cols.clear();
        for (const std::string& c : row) cols.push_back(c.c_str());
        if (!tagger->add(cols.size(), cols.data())) {
          std::fprintf(stderr, "%s\n", tagger->what());
          return 1;
        }
      }
      if (!tagger->parse()) {
        std::fprintf(stderr, "%s\n", tagger->what());
        return 1;
      }
      labels.resize(s.size());
      for (size_t i = 0; i < s.size(); ++i) labels[i] = tagger->y(i);
      checksum += labels.empty() ? 0 : labels.back();
    }
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    std::printf("round %d: %zu sentences, %zu tokens, %.4f s, %.0f sentences/s\n",
                r, sentences.size(), tokens, seconds,
                static_cast<double>(sentences.size()) / seconds);
  }
  std::printf("checksum %zu\n", checksum);
  return 0;
}
