// What every benchmark program does around its runs: a fresh directory under
// $TMPDIR (else /tmp) for its files, the engine started, and both gone again
// at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tarvex/tarvex.h"

namespace tarvex::bench {

// Makes the directory (named after `prefix`) and runs INIT_XB.
inline bool start_engine(const char* prefix, std::string* directory) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && *base ? base : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *directory = pattern;
  InitPack init{};
  init.func = INIT_XB;
  init.handles_wanted = 64;
  return CallGate(&init) == 0;
}

// Runs EXIT_XB, which closes every file, and removes the directory.
inline void stop_engine(const std::string& directory) {
  PackHead exit_pack{EXIT_XB, 0};
  (void)CallGate(&exit_pack);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// main() of a Google Benchmark program whose benchmarks share one engine.
inline int run_benchmarks(int argc, char** argv, const char* prefix, std::string* directory) {
  if (!start_engine(prefix, directory)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_engine(*directory);
  return 0;
}

inline FieldDescriptor field(const char* name, char type, uint8_t length) {
  FieldDescriptor f{};
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.type = type;
  f.length = length;
  return f;
}

// Creates `name` in `directory` with `count` fields and the version byte,
// then opens it for reading and writing. 0 or the failing code's status.
inline int32_t create_table(const std::string& directory, const char* name, FieldDescriptor* fields,
                            int32_t count, uint32_t version, int32_t* handle) {
  const std::string path = directory + "/" + name;
  CreateDataPack create{};
  create.func = CREATE_DATA_XB;
  create.file_name = path.c_str();
  create.field_count = count;
  create.fields = fields;
  create.version = version;
  if (int32_t status = CallGate(&create)) return status;
  OpenDataPack open{};
  open.func = OPEN_DATA_XB;
  open.file_name = path.c_str();
  open.mode = TX_MODE_READ_WRITE | TX_MODE_DENY_NONE;
  int32_t status = CallGate(&open);
  *handle = open.handle;
  return status;
}

// The 56-byte table of the bulk-load scenario (SSN C9, LNAME C15, FNAME C13,
// HIRED D8, DEPT C10), created as emp.dbf in `directory` and opened.
inline int32_t create_employee_table(const std::string& directory, int32_t* handle) {
  FieldDescriptor fields[] = {field("SSN", 'C', 9), field("LNAME", 'C', 15),
                              field("FNAME", 'C', 13), field("HIRED", 'D', 8),
                              field("DEPT", 'C', 10)};
  return create_table(directory, "emp.dbf", fields, 5, 3, handle);
}

}  // namespace tarvex::bench
