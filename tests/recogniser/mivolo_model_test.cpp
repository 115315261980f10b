// mivolo end to end: a model in the packed layout, whose weights decide
// each character's label, and the marked-up output file it implies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "helpers/packed_model.h"

namespace ORVEL {
namespace {

using testing::PackedModel;

struct EndToEndCase {
  const char* standard;
  int index;
  // Feature "U02:<character>" with the label its weight favours.
  std::vector<std::pair<std::string, int>> labels;
  std::string input;
  std::string output;
};

TEST(MivoloWithModel, MarksTheEntitiesItsWeightsImply) {
  const std::string mivolo = std::string(ORVEL_BINARY_DIR) + "/mivolo";
  const EndToEndCase cases[] = {
      // GBK: zhong D6D0 -> 1 (LOC begins), guo B9FA -> 7 (LOC ends),
      // ren C8CB -> 16 (one-character LOC); the full-width comma A3AC
      // ends a sentence but keeps its own label 0.
      {"msra", 1,
       {{"\xd6\xd0", 1}, {"\xb9\xfa", 7}, {"\xc8\xcb", 16}},
       "\xd6\xd0\xb9\xfa\xc8\xcb x\xd6\xd0\xa3\xac\xb9\xfa\n\n  \t\n",
       " [\xd6\xd0\xb9\xfa]/LOC  [\xc8\xcb]/LOC x [\xd6\xd0\xa3\xac\xb9\xfa]/LOC "
       "\n\n\n"},
      // Big5: zhong A4A4 -> 3 (PER begins), guo B0EA -> 9 (PER ends),
      // ren A448 -> 15 (one-character PER); label 16 does not exist.
      {"velka", 0,
       {{"\xa4\xa4", 3}, {"\xb0\xea", 9}, {"\xa4\x48", 15}},
       "\xa4\xa4\xb0\xea\xa4\x48\n\xa4\x48\xa4\xa4",
       " [\xa4\xa4\xb0\xea]/PER  [\xa4\x48]/PER \n [\xa4\x48]/PER  [\xa4\xa4\n"},
  };
  for (const EndToEndCase& c : cases) {
    const std::string dir = testing::makeTempDir("mivolo-model");
    PackedModel model;
    model.standard = c.index;
    const size_t L = c.index == 1 ? 19 : 16;
    int id = 0;
    for (const auto& kv : c.labels) {
      model.features["U02:" + kv.first] = id;
      model.weights[id + kv.second] = 4.0f;
      id += static_cast<int>(L);
    }
    ASSERT_TRUE(testing::writePackedModel(
        dir + "/model-" + std::string(c.standard) + "3ne", model));
    testing::writeFile(dir + "/in.txt", c.input);
    const std::string command = "cd " + dir + " && " + mivolo + " " +
                                c.standard + " in.txt >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << testing::readFile(dir + "/stderr.txt");
    EXPECT_EQ(c.output,
              testing::readFile(dir + "/in-" + std::string(c.standard) +
                                ".ner.txt"))
        << c.standard;
    const std::string out = testing::readFile(dir + "/stdout.txt");
    EXPECT_EQ(0u, out.find("Loading models...\n" + std::string(c.standard) +
                           " NE standard adopted.\nLoading done.\n\nTime = "))
        << out;
    EXPECT_NE(std::string::npos, out.find(" char/s\nDone\n"));
  }
}

}  // namespace
}  // namespace ORVEL
