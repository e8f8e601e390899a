// libFuzzer driver for one input runner, chosen at build time by
// TARVEX_FUZZ_TARGET (dbf, ix3, dbt, expression). The engine is started once
// with a commit vector that does nothing; every input runs in one scratch
// directory, removed at exit.
//
// With TARVEX_FUZZ_SEEDS=<dir> in the environment the program instead writes
// its seed corpus into <dir> (seed-1, seed-2, ...) and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runners/fuzz_inputs.h"
#include "tarvex/tarvex.h"

namespace {

std::string g_dir;
tarvex::fuzz::Runner g_runner = nullptr;

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

void write_seeds(const char* out) {
  std::filesystem::create_directories(out);
  int n = 0;
  for (const std::string& seed : tarvex::fuzz::seed_inputs(TARVEX_FUZZ_TARGET, g_dir)) {
    const std::string name = std::string(out) + "/seed-" + std::to_string(++n);
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr || std::fwrite(seed.data(), 1, seed.size(), file) != seed.size()) {
      std::perror(name.c_str());
      exit(1);
    }
    std::fclose(file);
  }
  std::printf("%d seeds for %s in %s\n", n, TARVEX_FUZZ_TARGET, out);
  exit(n > 0 ? 0 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& target : tarvex::fuzz::targets()) {
    if (std::string(target.name) == TARVEX_FUZZ_TARGET) g_runner = target.runner;
  }
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tarvex-fuzz-XXXXXX";
  if (g_runner == nullptr || mkdtemp(pattern.data()) == nullptr) {
    std::perror("tarvex fuzz set-up");
    exit(1);
  }
  g_dir = pattern;
  atexit(remove_scratch);
  InitPack init{};
  init.func = INIT_XB;
  init.handles_wanted = 64;
  if (tarvex::fuzz::install_no_op_commit() != 0 || CallGate(&init) != 0) {
    std::fprintf(stderr, "tarvex fuzz set-up: the engine does not start\n");
    exit(1);
  }
  if (const char* seeds = getenv("TARVEX_FUZZ_SEEDS")) write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_runner(data, size, g_dir);
  return 0;
}
