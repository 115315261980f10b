// Replays the fuzz targets' seed corpora and every input that ever failed
// (tests/fuzz/regressions/<target>/) through the same target bodies that
// libFuzzer runs, so the ordinary build keeps them passing. A target aborts
// on a broken check, which fails this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/converter_target.h"
#include "fuzz/learner_target.h"
#include "fuzz/model_loader_target.h"
#include "fuzz/option_parser_target.h"
#include "fuzz/programs_target.h"
#include "fuzz/side_files_target.h"
#include "fuzz/splitter_target.h"
#include "fuzz/tagger_target.h"
#include "fuzz/utf8_splitter_target.h"

namespace {

namespace fs = std::filesystem;

// One row drives one test instance. The name does double duty: it is the directory looked up under
// both corpus/ and regressions/, and the suffix of the test's name, so renaming a target means
// moving its directories too.
struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
  size_t min_seeds;  // a target whose corpus went missing must not pass
};

const Target kTargets[] = {
    {"option_parser", orvel_fuzz::option_parser::run, 5},
    {"splitter", orvel_fuzz::splitter::run, 5},
    {"model_loader", orvel_fuzz::model_loader::run, 3},
    {"tagger", orvel_fuzz::tagger::run, 5},
    {"converter", orvel_fuzz::converter::run, 5},
    {"learner", orvel_fuzz::learner::run, 5},
    {"programs", orvel_fuzz::programs::run, 5},
    {"utf8_splitter", orvel_fuzz::utf8_splitter::run, 5},
    {"side_files", orvel_fuzz::side_files::run, 5},
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing parameter
// would be shown as a dump of the struct's raw bytes.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

// A missing directory gives an empty list, so a target with no regressions yet needs no
// placeholder. Subdirectories are not entered.
std::vector<fs::path> inputsIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_regular_file())
      files.push_back(e.path());
  // Directory iteration order is unspecified; sorting makes each run replay the files in the same
  // order.
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndRegressionsPass) {
  const Target& target = GetParam();
  const fs::path base = fs::path(ORVEL_SOURCE_DIR) / "tests" / "fuzz";
  const std::vector<fs::path> seeds = inputsIn(base / "corpus" / target.name);
  // Counts seeds alone, before the regressions are joined in, so saved failures cannot make up for
  // a lost corpus. Being EXPECT, it still lets the replay go on.
  EXPECT_GE(seeds.size(), target.min_seeds);
  std::vector<fs::path> inputs = inputsIn(base / "regressions" / target.name);
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const fs::path& file : inputs) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    // An empty file is replayed too, as size 0 with a non-null pointer.
    EXPECT_EQ(0, target.run(reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, for example
                           // Targets/FuzzReplay.SeedsAndRegressionsPass/side_files.
                           return std::string(info.param.name);
                         });

}  // namespace
