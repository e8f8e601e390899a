// The engine's layers point down only (docs/architecture.md): a file may
// include the headers of its own folder and of the layers below it, never of
// a layer above. Read from the #include lines of every file under engine/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/engine_test.h"

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;

// Bottom to top. The public header (include/) is below them all.
const std::map<std::string, int> kLayers = {
    {"include", -1}, {"tarvex", -1}, {"core", 0}, {"platform", 1}, {"memo", 2},
    {"data", 3},     {"index", 4},   {"ops", 5},  {"gate", 6},
};

struct Finding {
  std::string file;
  std::string included;
};

// Every include of a folder above the including file's own, and every file
// of a folder the table does not know (a new folder must be given its place).
std::vector<Finding> upward_includes(const fs::path& engine) {
  std::vector<Finding> findings;
  for (const auto& entry : fs::recursive_directory_iterator(engine)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), engine);
    const std::string folder = relative.begin()->string();
    const auto own = kLayers.find(folder);
    if (own == kLayers.end()) {
      findings.push_back({relative.string(), "(a folder without a layer)"});
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string prefix = "#include \"";
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string included = line.substr(prefix.size(), line.find('"', prefix.size()) -
                                                                  prefix.size());
      const size_t slash = included.find('/');
      if (slash == std::string::npos) continue;
      const auto target = kLayers.find(included.substr(0, slash));
      if (target == kLayers.end() || target->second > own->second) {
        findings.push_back({relative.string(), included});
      }
    }
  }
  return findings;
}

std::string describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) text += f.file + " includes " + f.included + "\n";
  return text;
}

TEST(LayersTest, NoEngineFileIncludesALayerAboveItsOwn) {
  const std::vector<Finding> findings = upward_includes(fs::path(TARVEX_SOURCE_DIR) / "engine");
  EXPECT_TRUE(findings.empty()) << describe(findings);
}

TEST(LayersTest, TheCheckFindsAnUpwardIncludeAndAFolderWithoutALayer) {
  TempDir dir;
  const fs::path engine = fs::path(dir.path()) / "engine";
  fs::create_directories(engine / "data");
  fs::create_directories(engine / "extras");
  std::ofstream(engine / "data" / "down.cpp") << "#include \"memo/memo_file.h\"\n";
  std::ofstream(engine / "data" / "up.cpp") << "#include \"ops/lock_manager.h\"\n";
  std::ofstream(engine / "extras" / "stray.cpp") << "\n";
  const std::vector<Finding> findings = upward_includes(engine);
  ASSERT_EQ(2u, findings.size()) << describe(findings);
  EXPECT_EQ(describe({{"data/up.cpp", "ops/lock_manager.h"},
                      {"extras/stray.cpp", "(a folder without a layer)"}}),
            describe(findings[0].file < findings[1].file ? findings
                                                         : std::vector{findings[1], findings[0]}));
}

}  // namespace
}  // namespace tarvex::test
