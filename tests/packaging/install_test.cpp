// `cmake --install` into a temporary prefix, then what a user of the package
// does: build the guide's example programs against it with find_package and
// with pkg-config, run them, and compare what they print with the guide.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "guide_examples.h"
#include "support/engine_test.h"

namespace tarvex::test {
namespace {

std::string quote(const std::string& text) { return "'" + text + "'"; }

// Flags every program linked with a sanitized library needs as well.
const char* sanitizer_flags() { return TARVEX_SANITIZED ? " -fsanitize=address,undefined" : ""; }

class InstallTest : public TempDirTest {
 protected:
  void SetUp() override {
    prefix_ = path("prefix");
    const std::string command = quote(TARVEX_CMAKE_COMMAND) + " --install " +
                                quote(TARVEX_BUILD_DIR) + " --prefix " + quote(prefix_);
    ASSERT_EQ(0, run(command)) << output_;
  }

  // Runs a shell command in `folder` (default: the test's directory); its
  // exit code, with standard output and error in output_.
  int run(const std::string& command, const std::string& folder = "") {
    const std::string log = path("command.log");
    const std::string where = folder.empty() ? dir() : folder;
    const int status = std::system(
        ("cd " + quote(where) + " && (" + command + ") > " + quote(log) + " 2>&1").c_str());
    output_ = read_file_bytes(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes each guide example into `folder`.
  void write_examples(const std::string& folder) {
    for (const GuideExample& example : guide_examples()) {
      std::ofstream(folder + "/" + example.file) << example.source;
    }
  }

  // Runs each built example in a fresh folder and compares its output.
  void run_examples(const std::string& bin_folder, const std::string& label) {
    for (const GuideExample& example : guide_examples()) {
      SCOPED_TRACE(label + ": " + example.file);
      const std::string program = example.file.substr(0, example.file.size() - 2);
      const std::string work = path(label + "-" + program);
      ASSERT_EQ(0, run("mkdir -p " + quote(work)));
      EXPECT_EQ(0, run(quote(bin_folder + "/" + program), work)) << output_;
      EXPECT_EQ(example.output, output_);
    }
  }

  std::string prefix_;
  std::string output_;
};

TEST_F(InstallTest, LaysOutLibraryHeaderProgramsAndPackageFiles) {
  for (const char* file :
       {"lib/libtarvex.a", "include/tarvex/tarvex.h", "bin/tarvex", "bin/tq9wdemo",
        "lib/cmake/Tarvex/TarvexConfig.cmake", "lib/cmake/Tarvex/TarvexConfigVersion.cmake",
        "lib/cmake/Tarvex/TarvexTargets.cmake", "lib/pkgconfig/tarvex.pc"}) {
    EXPECT_TRUE(file_exists(prefix_ + "/" + file)) << file;
  }
  // The guide travels with the package, as it is in the source tree.
  EXPECT_EQ(guide_text(), read_file_bytes(prefix_ + "/share/doc/tarvex/embedding.md"));
  EXPECT_EQ(0, run(quote(prefix_ + "/bin/tarvex") + " --help")) << output_;
  EXPECT_NE(std::string::npos, output_.find("usage: tarvex COMMAND"));
  const std::string pkg = "PKG_CONFIG_PATH=" + quote(prefix_ + "/lib/pkgconfig") + " pkg-config";
  EXPECT_EQ(0, run(pkg + " --modversion tarvex")) << output_;
  EXPECT_EQ("2.110\n", output_);
  // The prefix is found from the .pc file's own folder, so the package
  // works wherever it was installed or moved to.
  EXPECT_EQ(0, run(pkg + " --variable=includedir tarvex")) << output_;
  EXPECT_TRUE(file_exists(output_.substr(0, output_.find('\n')) + "/tarvex/tarvex.h")) << output_;
}

TEST_F(InstallTest, GuideExamplesBuildWithFindPackageAndRun) {
  const std::string source = path("app"), build = path("app-build");
  ASSERT_EQ(0, run("mkdir -p " + quote(source)));
  write_examples(source);
  std::string lists =
      "cmake_minimum_required(VERSION 3.25)\n"
      "project(guide_examples C)\n"  // C only: the package names the C++ runtime
      "set(CMAKE_C_STANDARD 99)\n"
      "find_package(Tarvex 2 REQUIRED)\n";
  for (const GuideExample& example : guide_examples()) {
    const std::string program = example.file.substr(0, example.file.size() - 2);
    lists += "add_executable(" + program + " " + example.file + ")\n" + "target_compile_options(" +
             program + " PRIVATE -Wall -Wextra -pedantic -Werror)\n" + "target_link_libraries(" +
             program + " PRIVATE Tarvex::tarvex)\n";
  }
  std::ofstream(source + "/CMakeLists.txt") << lists;
  const std::string flags = sanitizer_flags();
  ASSERT_EQ(0, run(quote(TARVEX_CMAKE_COMMAND) + " -S " + quote(source) + " -B " + quote(build) +
                   " -G Ninja -DCMAKE_PREFIX_PATH=" + quote(prefix_) +
                   " -DCMAKE_C_COMPILER=" + quote(TARVEX_C_COMPILER) + " -DCMAKE_C_FLAGS='" +
                   flags + "' -DCMAKE_EXE_LINKER_FLAGS='" + flags + "'"))
      << output_;
  ASSERT_EQ(0, run(quote(TARVEX_CMAKE_COMMAND) + " --build " + quote(build))) << output_;
  run_examples(build, "cmake");
}

TEST_F(InstallTest, GuideExamplesBuildWithPkgConfigAndRun) {
  const std::string folder = path("pc");
  ASSERT_EQ(0, run("mkdir -p " + quote(folder)));
  write_examples(folder);
  const std::string pkg = "PKG_CONFIG_PATH=" + quote(prefix_ + "/lib/pkgconfig") + " pkg-config";
  for (const GuideExample& example : guide_examples()) {
    const std::string program = example.file.substr(0, example.file.size() - 2);
    ASSERT_EQ(0, run(quote(TARVEX_C_COMPILER) + " -std=c99 -Wall -Wextra -pedantic -Werror" +
                         sanitizer_flags() + " " + example.file + " $(" + pkg +
                         " --cflags --libs tarvex) -o " + program,
                     folder))
        << output_;
  }
  // Fragments are parts of programs: each must compile against the header.
  const std::string prelude =
      "#define _DEFAULT_SOURCE\n#include <stddef.h>\n#include <stdint.h>\n"
      "#include <unistd.h>\n#include <tarvex/tarvex.h>\n";
  for (const GuideExample& fragment : guide_fragments()) {
    std::ofstream(folder + "/" + fragment.file) << prelude << fragment.source;
    EXPECT_EQ(0, run(quote(TARVEX_C_COMPILER) +
                         " -std=c99 -Wall -Wextra -pedantic -Werror -Wno-unused-function -c " +
                         fragment.file + " $(" + pkg + " --cflags tarvex) -o /dev/null",
                     folder))
        << fragment.file << "\n"
        << output_;
  }
  run_examples(folder, "pkg-config");
}

TEST(GuideExamples, EachHasItsOutput) {
  const auto examples = guide_examples();
  ASSERT_EQ(3u, examples.size());
  for (const GuideExample& example : examples) {
    EXPECT_NE(std::string::npos, example.source.find("int main(void)")) << example.file;
    EXPECT_FALSE(example.output.empty()) << example.file;
  }
}

}  // namespace
}  // namespace tarvex::test
