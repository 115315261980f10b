/*
 * Checks how a model's path is formed, which of several folders wins, and what is left after a
 * load that fails. An empty folder name yields the bare file name, which means the current folder.
 * The last test loads from a path that does not exist and looks at the error and the bundle
 * together.
 */
#include "recogniser/model_bundle.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace ORVEL {
namespace {

TEST(ModelBundle, PathsOfTheStandardsModels) {
  struct Case {
    const char* dir;
    int standard;
    const char* path;
  } cases[] = {
      {"", kStandardMsra, "model-msra3ne"},
      {"", kStandardVelka, "model-velka3ne"},
      {"models", kStandardMsra, "models/model-msra3ne"},
      {"models/", kStandardVelka, "models/model-velka3ne"},
      {"/a b", kStandardMsra, "/a b/model-msra3ne"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.path, modelPathIn(c.dir, c.standard)) << c.dir;
}

TEST(ModelBundle, TheGivenFolderBeforeTheEnvironmentsBeforeTheCurrent) {
  const char* old = std::getenv("ORVEL_MODEL_DIR");
  // Copied before the first change, since setenv and unsetenv may invalidate the pointer getenv
  // gave.
  const std::string kept = old != nullptr ? old : "";
  ::unsetenv("ORVEL_MODEL_DIR");
  EXPECT_EQ("", modelDirectory(""));
  ::setenv("ORVEL_MODEL_DIR", "", 1);
  EXPECT_EQ("", modelDirectory(""));
  ::setenv("ORVEL_MODEL_DIR", "/env/models", 1);
  EXPECT_EQ("/env/models", modelDirectory(""));
  // The variable still holds /env/models here, so this shows that the argument wins.
  EXPECT_EQ("given", modelDirectory("given"));
  if (old != nullptr)
    ::setenv("ORVEL_MODEL_DIR", kept.c_str(), 1);
  else
    ::unsetenv("ORVEL_MODEL_DIR");
}

TEST(ModelBundle, AModelThatCannotOpenLeavesItEmptyWithTheTaggersText) {
  for (size_t workers : {1u, 3u}) {
    ModelBundle bundle;
    BundleError error;
    EXPECT_FALSE(bundle.load("/nonexistent/model-msra3ne", kStandardMsra,
                             workers, &error));
    EXPECT_TRUE(error.tagger);
    EXPECT_NE(std::string::npos, error.text.find("model-msra3ne"))
        << error.text;
    EXPECT_FALSE(bundle.loaded());
  }
}

}  // namespace
}  // namespace ORVEL
