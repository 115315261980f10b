// The built program itself: the only behaviour that needs no model.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

TEST(Mivolo, NoArgumentsPrintsUsageAndFails) {
  const std::string program = std::string(ORVEL_BINARY_DIR) + "/mivolo";
  // The binary may not have been built, and running a missing file through the shell would look
  // like a failure of the program rather than an absent one.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " absent";
  orvel_test::TempDir dir;
  const std::string captured = dir.path("stdout.txt");
  // The quotes keep a build or temporary path with blanks in it as one word for the shell.
  const std::string command = "'" + program + "' > '" + captured + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A process hands back only the low eight bits of its status, so -1 arrives as 255.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(orvel_test::readFile(captured),
            "Named Entity Recognizer for Unsegmented Chinese with Velka and "
            "MSRA standards, Version 1.0, 2008.05.31.\n"
            "Usage:mivolo Standard_ID inputFile [outputFile]\n"
            "STD ID = [Velka|MSRA]\n");
}

}  // namespace
