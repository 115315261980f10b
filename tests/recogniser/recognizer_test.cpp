// The installed interface's refusals (orvel/recognizer.h); what it
// recognises is checked against mivolo on an installed tree
// (tests/install/check-install).
#include "orvel/recognizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace {

using orvel_test::TempDir;

struct OpenCase {
  std::string dir;
  std::string standard;
  std::string message;  // a part of the error text
};

TEST(Recognizer, OpenRefusesWithTheReason) {
  TempDir dir;
  // A hundred zero bytes make a file that is there but is no model, so the "MSRA" case gets past
  // the id and the path and fails on the contents.
  dir.write("model-msra3ne", std::string(100, '\0'));
  // The id holding a NUL is built with its length, 5; from the literal alone it would end at "ms".
  const OpenCase cases[] = {
      {dir.path(""), "gb2312", "illegal standard ID: gb2312 (velka or msra)"},
      {dir.path(""), "", "illegal standard ID"},
      {dir.path(""), std::string("ms\0ra", 5), "illegal standard ID"},
      {"/no/such/dir", "msra", "/no/such/dir/model-msra3ne"},
      {dir.path(""), "velka", "model-velka3ne"},
      {dir.path(""), "MSRA", "model-msra3ne"},  // a broken model
  };
  for (const OpenCase& c : cases) {
    std::string error;
    EXPECT_EQ(ORVEL::Recognizer::open(c.dir, c.standard, &error), nullptr)
        << c.standard;
    // Only a part of the text is looked for, as the rest may depend on the system and the
    // temporary folder.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The reason may be left unasked.
    EXPECT_EQ(ORVEL::Recognizer::open(c.dir, c.standard, nullptr), nullptr);
  }
}

TEST(Recognizer, AnEmptyFolderMeansTheEnvironmentsThenTheCurrentOne) {
  const char* old = std::getenv("ORVEL_MODEL_DIR");
  const std::string kept = old != nullptr ? old : "";
  std::string error;
  ::setenv("ORVEL_MODEL_DIR", "/no/such/models", 1);
  EXPECT_EQ(ORVEL::Recognizer::open("", "msra", &error), nullptr);
  EXPECT_NE(error.find("/no/such/models/model-msra3ne"), std::string::npos)
      << error;
  ::unsetenv("ORVEL_MODEL_DIR");
  // Emptied so that the checks below cannot be met, or broken, by the text of the first refusal.
  error.clear();
  EXPECT_EQ(ORVEL::Recognizer::open("", "msra", &error), nullptr);
  EXPECT_EQ(error.find("/no/such/models"), std::string::npos) << error;
  EXPECT_NE(error.find("model-msra3ne"), std::string::npos) << error;
  // The variable has just been unset, so there is nothing to undo when it had no value before.
  if (old != nullptr) ::setenv("ORVEL_MODEL_DIR", kept.c_str(), 1);
}

}  // namespace
