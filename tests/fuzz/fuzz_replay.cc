// Replays a fuzz target's seed corpus and past findings (tests/fuzz/corpus/<target>/ and
// tests/fuzz/findings/<target>/) through its entry function in the normal sanitizer build.
// Compiled once for every replay program: the target is named by the program, fuzz_<target>_replay.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zivo_test_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The fuzz target this program replays, from its name fuzz_<target>_replay.
std::string TargetName() {
  const std::string prefix = "fuzz_", suffix = "_replay";
  std::string name = program_invocation_short_name;
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return name;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

std::vector<fs::path> Inputs(const char *kind) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(ZIVO_SOURCE_DIR) / "tests/fuzz" / kind / TargetName();
  if (fs::is_directory(dir))
    for (const auto &e : fs::directory_iterator(dir))
      if (e.is_regular_file())
        files.push_back(e.path());
  return files;
}

void Replay(const std::vector<fs::path> &files) {
  for (const fs::path &f : files) {
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(0, LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));
  }
}

TEST(FuzzReplay, SeedCorpus) {
  std::vector<fs::path> files = Inputs("corpus");
  EXPECT_FALSE(files.empty()) << "no seed corpus for " << TargetName();
  Replay(files);
}

TEST(FuzzReplay, Findings) {
  Replay(Inputs("findings"));
}

}  // namespace
