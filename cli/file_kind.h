// What kind of file a name holds, told from its first bytes (never from its
// name), and the plain words the tool uses when a file is not what a command
// needs.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex_cli {

enum class FileKind {
  kData,      // a DBF table
  kMemo,      // a DBT memo file
  kIndex,     // an IX3 index
  kOldIndex,  // an index file of the older format
  kEmpty,     // no bytes at all
  kText,      // printable text
  kUnknown,   // none of these
};

// Reads the first bytes of `file` and tells its kind. 0, or the open or read
// status (EISDIR for a directory, EINVAL for a FIFO, socket or device).
[[nodiscard]] int32_t detect_file_kind(const std::string& file, FileKind* kind);

// "a DBF table", "an IX3 index", ...
std::string kind_words(FileKind kind);

// Why `file` cannot serve as `wanted` and what to do instead, in plain
// words, when its bytes show another kind or it is a directory, FIFO, socket
// or device; empty when it is of the wanted kind, of no kind the bytes tell,
// or cannot be read (the engine's own status then tells what is wrong).
std::string explain_wrong_kind(const std::string& file, FileKind wanted);

}  // namespace tarvex_cli
