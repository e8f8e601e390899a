// Names and meanings of the statuses the engine returns, for messages such as
// "status 8522 TX_NOT_INDEX_FILE (not an index file)". The engine's own codes
// carry the names of tarvex.h; codes below 8192 that are not the engine's are
// the platform's error numbers and are named by the C library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvex_cli {

struct StatusName {
  int32_t code;
  const char* name;     // as in tarvex.h
  const char* meaning;  // in plain words
};

// Every status code of tarvex.h, in ascending order.
std::span<const StatusName> status_names();

// "8522 TX_NOT_INDEX_FILE (not an index file)"; "2 ENOENT (No such file or
// directory)"; "8193 TX_CLOSE_PARTIAL+1 (...)"; an unknown code as a number.
std::string describe_status(int32_t status);

}  // namespace tarvex_cli
