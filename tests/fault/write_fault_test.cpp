// Writes that fail for want of space, in the programs that write files:
// the learner's binary and text models, the tagging tool's -o output and
// the recogniser's output. Each run must print an error, exit non-zero and
// leave a model that was there before as it was.
//
// Two kinds of full target: a full device (a private node with the numbers
// of /dev/full, made in the test's directory when we may, so that a writer
// that replaces its target never touches the real one), and, when run as
// root, a small tmpfs mounted for the test and filled up, where the error
// shows as on a real disk: late, at a flush or at the close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "helpers/fault_fs.h"
#include "helpers/packed_model.h"

namespace {

namespace fs = std::filesystem;
using ORVEL::testing::kPage;
using ORVEL::testing::namesIn;
using ORVEL::testing::Outcome;
using ORVEL::testing::readFile;
using ORVEL::testing::writeFile;

const std::string kBin = ORVEL_BINARY_DIR;

Outcome run(const std::string& dir, const std::string& command,
            bool merge_output = false) {
  return ORVEL::testing::runIn(dir, command, merge_output);
}

bool isFullDevice(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == makedev(1, 7);
}

class WriteFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ORVEL::testing::makeTempDir("fault");
    ASSERT_FALSE(dir_.empty());
    // A corpus whose text model is a few pages long and whose binary
    // model is far shorter.
    std::string train;
    const char* const words[] = {"Li", "ang", "saw", "Bei", "jing", "to",
                                 "Shang", "hai", "Wang", "went", "home"};
    const char* const labels[] = {"B-PER", "I-PER", "O", "B-LOC", "I-LOC"};
    for (int s = 0; s < 12; ++s) {
      for (int k = 0; k < 5; ++k)
        train += std::string(words[(s * 3 + k) % 11]) + " " +
                 labels[(s + k) % 5] + "\n";
      train += "\n";
    }
    writeFile(dir_ + "/templ", "U00\nB\n");
    writeFile(dir_ + "/train", train);
  }

  void TearDown() override {
    small_fs_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string learn(const std::string& options, const std::string& model) {
    return "'" + kBin + "/orvel-learn' -m 3 " + options + " templ train '" +
           model + "'";
  }

  // A private full device in the test's directory, or /dev/full when
  // nodes cannot be made and a writer that replaced its target could not
  // reach it either (not root). Empty when neither is safe.
  std::string fullDevice(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
      // Some containers let a node be made but not opened.
      std::FILE* f = std::fopen(path.c_str(), "w");
      if (f) {
        std::fclose(f);
        return path;
      }
      fs::remove(path);
    }
    if (::geteuid() != 0 && isFullDevice("/dev/full")) return "/dev/full";
    return std::string();
  }

  // Mounts a tmpfs of `bytes` at <dir>/fs (root only); false to skip.
  bool mountSmallFs(size_t bytes) {
    small_fs_.reset(new ORVEL::testing::SmallFs);
    fs_ = dir_ + "/fs";
    return small_fs_->mount(fs_, bytes);
  }

  // Fills the mounted file system, then frees `pages` pages of it again.
  void fill(size_t pages) { ASSERT_TRUE(small_fs_->fill(pages)); }

  std::string dir_;
  std::string fs_;
  std::unique_ptr<ORVEL::testing::SmallFs> small_fs_;
};

// A writer that renamed a finished temporary file over its target put a
// plain file where the device was, and reported success.
TEST_F(WriteFaultTest, LearnerModelOnFullDevice) {
  const std::string device = fullDevice("full");
  if (device.empty()) GTEST_SKIP() << "no full device that is safe to use";
  const Outcome r = run(dir_, learn("", device));
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.err.find("write failed: " + device)) << r.err;
  EXPECT_TRUE(isFullDevice(device));
  if (device != "/dev/full") {
    EXPECT_EQ((std::vector<std::string>{"full", "templ", "train"}),
              namesIn(dir_));
  }
}

TEST_F(WriteFaultTest, LearnerTextModelOnFullDevice) {
  const std::string device = fullDevice("model.txt");
  if (device.empty() || device == "/dev/full")
    GTEST_SKIP() << "no private full device";
  const Outcome r = run(dir_, learn("-t", dir_ + "/model"));
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.err.find("write failed: " + device)) << r.err;
  EXPECT_TRUE(isFullDevice(device));
  // The binary model was complete before the text model was begun.
  EXPECT_EQ((std::vector<std::string>{"model", "model.txt", "templ", "train"}),
            namesIn(dir_));
}

// Writing in place for devices must not change what happens to a link: the
// file it names is replaced, the link stays.
TEST_F(WriteFaultTest, LearnerReplacesTheFileALinkNames) {
  fs::create_directory(dir_ + "/models");
  writeFile(dir_ + "/models/v1", "the old model");
  fs::create_symlink("models/v1", dir_ + "/model");
  const Outcome r = run(dir_, learn("", dir_ + "/model"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ + "/model"));
  EXPECT_NE("the old model", readFile(dir_ + "/models/v1"));
  EXPECT_EQ(std::vector<std::string>{"v1"}, namesIn(dir_ + "/models"));
}

// No room at all: neither model may be touched, nothing may be left.
TEST_F(WriteFaultTest, LearnerOnFullFileSystemKeepsBothModels) {
  if (!mountSmallFs(64 * kPage)) GTEST_SKIP() << "needs root and tmpfs";
  writeFile(fs_ + "/model", "the old model");
  writeFile(fs_ + "/model.txt", "the old text model");
  fill(0);
  const Outcome r = run(dir_, learn("-t", fs_ + "/model"));
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.err.find("failed: " + fs_ + "/model"))
      << r.err;
  EXPECT_EQ("the old model", readFile(fs_ + "/model"));
  EXPECT_EQ("the old text model", readFile(fs_ + "/model.txt"));
  EXPECT_EQ((std::vector<std::string>{"filler", "model", "model.txt"}),
            namesIn(fs_));
}

// Room for the binary model but not for the text model: the run fails and
// the old text model stays.
TEST_F(WriteFaultTest, LearnerTextModelOnFullFileSystemKeepsTheOldOne) {
  // The sizes of both models, from a run with room to spare.
  ASSERT_EQ(0, run(dir_, learn("-t", dir_ + "/probe")).status);
  const size_t binary = fs::file_size(dir_ + "/probe");
  const size_t text = fs::file_size(dir_ + "/probe.txt");
  const size_t binary_pages = (binary + kPage - 1) / kPage;
  ASSERT_GT(text, 2 * kPage) << "the text model must outgrow one page";
  fs::remove(dir_ + "/probe");
  fs::remove(dir_ + "/probe.txt");

  if (!mountSmallFs(64 * kPage)) GTEST_SKIP() << "needs root and tmpfs";
  writeFile(fs_ + "/model", "the old model");
  writeFile(fs_ + "/model.txt", "the old text model");
  // The new binary model fits exactly; once it replaces the old one, one
  // page is free, and the text model needs more.
  fill(binary_pages);
  const Outcome r = run(dir_, learn("-t", fs_ + "/model"));
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.err.find("write failed: " + fs_ + "/model.txt"))
      << r.err;
  EXPECT_EQ(binary, fs::file_size(fs_ + "/model"));
  EXPECT_EQ("the old text model", readFile(fs_ + "/model.txt"));
  EXPECT_EQ((std::vector<std::string>{"filler", "model", "model.txt"}),
            namesIn(fs_));
}

// The tagging tool and the recogniser on a full file system, where the
// output file opens and the error only shows once data is pushed out.
TEST_F(WriteFaultTest, TaggerAndRecogniserOutputOnFullFileSystem) {
  ORVEL::testing::PackedModel model;
  model.standard = 1;
  model.features = {{"B", 0}, {"U02:a", 361}};
  ASSERT_TRUE(ORVEL::testing::writePackedModel(dir_ + "/model-msra3ne", model));
  std::string rows, text;
  for (int i = 0; i < 2000; ++i) {
    rows += "a\nb\n\n";
    text += "ab,cd\n";
  }
  writeFile(dir_ + "/rows.txt", rows);
  writeFile(dir_ + "/text.txt", text);
  if (!mountSmallFs(16 * kPage)) GTEST_SKIP() << "needs root and tmpfs";
  fill(1);  // room for the first page of output only

  const std::string out = fs_ + "/out.txt";
  const Outcome tool = run(dir_, "'" + kBin + "/orvel-test' -m model-msra3ne -o '" +
                                     out + "' rows.txt");
  EXPECT_EQ(255, tool.status);
  EXPECT_EQ("cannot write output: " + out + "\n", tool.err);
  fs::remove(out);

  const Outcome ner = run(dir_, "'" + kBin + "/mivolo' msra text.txt '" + out + "'",
                          true);
  EXPECT_EQ(255, ner.status);
  EXPECT_NE(std::string::npos, ner.err.find("Error: Unable to write " + out))
      << ner.err;
}

}  // namespace
