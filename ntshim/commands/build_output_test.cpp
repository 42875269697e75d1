#include "ntshim/commands/build_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The build folder reached through a link: the output lands in the folder the link
// names, whole, with the mode asked for (the umask narrows nothing), and replaces
// what an earlier run made there.
TEST(BuildOutput, WritesThroughALinkedFolderAndReplacesWhole) {
  kvt::test::TempDir temp("kvt_build_output.");
  const std::string real = temp.path() + "/real", linked = temp.path() + "/linked";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, linked);
  const mode_t oldMask = ::umask(077);
  for (const char* content : {"first run, a longer text\n", "second\n"}) {
    ASSERT_EQ(writeBuildOutput(linked + "/out.dll", content), 0);
    EXPECT_EQ(contentOf(real + "/out.dll"), content);
  }
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat((real + "/out.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(namesIn(real), std::vector<std::string>{"out.dll"});
}

// A write that cannot be finished says why and leaves the target as it was, with no
// work file beside it.
TEST(BuildOutput, AFailedWriteLeavesTheTargetAsItWas) {
  kvt::test::TempDir temp("kvt_build_output.");
  const std::string folder = temp.path();
  EXPECT_EQ(writeBuildOutput(folder + "/missing/out.dll", "text"), ENOENT);
  // A target the rename cannot replace (a folder with something in it).
  std::filesystem::create_directories(folder + "/out.dll/kept");
  EXPECT_NE(writeBuildOutput(folder + "/out.dll", "text"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/out.dll/kept"));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.dll"});
}

}  // namespace
}  // namespace ntshim
