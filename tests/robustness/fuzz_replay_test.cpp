// Replays every fuzz target's seed inputs and each committed regression input
// (fuzz/regressions/<target>/, one file per finding) through the same runner
// the fuzzer drives, in the normal and sanitizer builds. A runner aborts on a
// broken promise; a sanitizer report fails the build's run; and no handle or
// descriptor may stay open afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runners/fuzz_inputs.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

std::vector<std::string> regression_inputs(const std::string& target) {
  std::vector<std::string> inputs;
  const std::filesystem::path folder = std::filesystem::path(TARVEX_FUZZ_REGRESSIONS) / target;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Targets by name, so that the test names read "Targets/FuzzReplayTest.*/dbf".
std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const fuzz::Target& target : fuzz::targets()) names.emplace_back(target.name);
  return names;
}

fuzz::Target target_named(const std::string& name) {
  for (const fuzz::Target& target : fuzz::targets()) {
    if (name == target.name) return target;
  }
  return {};
}

class FuzzReplayTest : public EngineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(FuzzReplayTest, SeedsAndRegressionsRunClean) {
  const fuzz::Target target = target_named(GetParam());
  ASSERT_NE(nullptr, target.runner);
  ASSERT_EQ(0, fuzz::install_no_op_commit());
  const std::vector<std::string> seeds = fuzz::seed_inputs(target.name, dir());
  EXPECT_GE(seeds.size(), 2u);
  const size_t descriptors = count_open_descriptors();
  std::vector<std::string> inputs = seeds;
  for (std::string& input : regression_inputs(target.name)) inputs.push_back(std::move(input));
  for (const std::string& input : inputs) {
    target.runner(reinterpret_cast<const uint8_t*>(input.data()), input.size(), dir());
  }
  EXPECT_EQ(descriptors, count_open_descriptors());
  // Every file a runner opened is closed again: none is left registered.
  for (int32_t handle = 3; handle < 64; ++handle) {
    auto stat = make_pack<StatHandlePack>(STAT_HANDLE_XB);
    stat.handle = handle;
    ASSERT_EQ(0, call(stat));
    EXPECT_EQ(-1, stat.kind) << "handle " << handle;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarvex::test
