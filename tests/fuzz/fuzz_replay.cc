// Replays a fuzz target's seed corpus and past findings (tests/fuzz/corpus/<target>/ and
// tests/fuzz/findings/<target>/) through its entry function in the normal sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const char *kind) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(ZIVO_SOURCE_DIR) / "tests/fuzz" / kind / ZIVO_FUZZ_TARGET;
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
  EXPECT_FALSE(files.empty()) << "no seed corpus for " << ZIVO_FUZZ_TARGET;
  Replay(files);
}

TEST(FuzzReplay, Findings) {
  Replay(Inputs("findings"));
}

}  // namespace
