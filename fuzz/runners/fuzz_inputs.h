// The fuzz targets' input runners: each takes one input of arbitrary bytes,
// lays it down as a file in a scratch directory and drives the engine over
// it through the CallGate. They are shared by the libFuzzer drivers
// (fuzz/fuzz_driver.cpp) and by the robustness tests, which replay the seed
// corpus and every committed regression input in a normal build.
//
// Each runner expects a started engine (INIT_XB done) and leaves no file or
// handle open. A finding is a crash, a sanitizer report, a hang, or a broken
// promise that the runner checks itself (it then calls abort()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::fuzz {

using Runner = void (*)(const uint8_t* data, size_t size, const std::string& dir);

// A DBF data file from arbitrary bytes: opened, every descriptor looked up by
// number and by name, records read, one added and removed again.
void run_dbf_input(const uint8_t* data, size_t size, const std::string& dir);

// Control byte + IX3 index file: opened (bound to a fixed data file when bit
// 0 of the control byte is set), walked forwards and backwards, checked,
// then a few keys stored and deleted; an index the checker passed before
// must still pass afterwards.
void run_ix3_input(const uint8_t* data, size_t size, const std::string& dir);

// Control byte + DBT memo file of a fixed data file: memos measured, read,
// added (and read back exactly), updated and deleted.
void run_dbt_input(const uint8_t* data, size_t size, const std::string& dir);

// Key-expression text, compiled against a fixed field list; an expression
// that compiles is made into an index and a key built from a fixed record.
void run_expression_input(const uint8_t* data, size_t size, const std::string& dir);

struct Target {
  const char* name;
  Runner runner;
};
// The four targets by name: dbf, ix3, dbt, expression.
const std::vector<Target>& targets();

// Small valid inputs for a target (files made by the engine itself, with the
// control bytes the runner expects), to seed the fuzzer and to replay.
std::vector<std::string> seed_inputs(const std::string& target, const std::string& dir);

// Installs a commit vector that does nothing (the runners write headers
// often; durability is not what they test). Returns the gate's status.
int32_t install_no_op_commit();

}  // namespace tarvex::fuzz
