/*
 * Tells a file's kind from at most its first 512 bytes, never from its name, and words the advice
 * the tool gives when a command is handed the wrong kind. detect_file_kind tries the tests in a
 * fixed order: empty, then the exact index signatures, then the DBF and DBT header checks, then
 * printable text, else unknown. kind_words and extension_hint turn a kind into phrases.
 * explain_wrong_kind runs the detection and joins those phrases into one message. It turns the
 * directory and special-file statuses into advice, and it returns nothing for other failures, for
 * the wanted kind and for an unknown kind.
 */
#include "file_kind.h"

#include <cerrno>
#include <cstring>

#include "data/dbf_format.h"
#include "engine_files.h"
#include "index/ix3_format.h"
#include "memo/dbt_format.h"

namespace tarvex_cli {
namespace {

// Only this many bytes are read, so every check below must work on a shorter string and return
// false when its offsets lie past the end.
constexpr uint32_t kProbeSize = 512;
// The smallest header length that still holds the one field descriptor that looks_like_table
// inspects.
const uint32_t kDbfOneFieldHeader = tarvex::dbf::header_length_for(1);
constexpr uint32_t kMemoMaxBlock = 1u << 20;  // larger blocks are taken for another kind of file

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A DBF header: a header length that holds at least one descriptor and fits
// the file, a record length, a plausible date, and a first descriptor with a
// printable name and a letter for its type.
bool looks_like_table(const std::string& bytes, uint32_t size) {
  namespace dbf = tarvex::dbf;
  const uint32_t first = dbf::descriptor_offset(0);
  // The type byte of the first descriptor is the farthest byte read, so a shorter probe can never
  // pass as a table.
  if (bytes.size() < first + dbf::kFdType + 1) return false;
  const uint32_t header_length = load_u16(bytes, dbf::kOffHeaderLength);
  const auto month = static_cast<unsigned char>(bytes[dbf::kOffMonth]);
  const auto day = static_cast<unsigned char>(bytes[dbf::kOffDay]);
  const auto name = static_cast<unsigned char>(bytes[first + dbf::kFdName]);
  return header_length >= kDbfOneFieldHeader && header_length <= size &&
         load_u16(bytes, dbf::kOffRecordLength) >= 1 && month <= 12 && day <= 31 && name > 0x20 &&
         name < 0x7F && is_letter(static_cast<unsigned char>(bytes[first + dbf::kFdType]));
}

// A DBT header: a block size the engine accepts, a free-chain head inside
// (or just past) the file, a base name of printable characters or zeros.
bool looks_like_memo(const std::string& bytes, uint32_t size) {
  namespace dbt = tarvex::dbt;
  if (bytes.size() < dbt::kHeaderSize) return false;
  const uint32_t next_free = load_u32(bytes, dbt::kHeaderNextFree);
  const uint32_t block_size = load_u32(bytes, dbt::kHeaderBlockSize);
  if (block_size < dbt::kMinBlockSize || block_size > kMemoMaxBlock || next_free == 0) return false;
  // The product is taken in 64 bits so that a large block count cannot wrap. The head may point at
  // most one block past the end. With 512-byte blocks and a 1024-byte file, 3 passes (1536 <=
  // 1536) and 4 fails (2048).
  if (uint64_t{next_free} * block_size > uint64_t{size} + block_size) return false;
  // The base name is the only text in the header, so any control byte or DEL in it rules the file
  // out, while zero padding is allowed.
  for (size_t i = dbt::kHeaderBaseName; i < dbt::kHeaderBaseName + dbt::kBaseNameSize; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c != 0 && (c < 0x20 || c >= 0x7F)) return false;
  }
  return true;
}

bool looks_like_text(const std::string& bytes) {
  for (unsigned char c : bytes) {
    // Only control bytes other than newline, carriage return and tab, and DEL, mark a file as
    // binary. Bytes of 0x80 and above pass, so UTF-8 text counts as text.
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

std::string extension_hint(FileKind kind) {
  switch (kind) {
    case FileKind::kData:
      return "name it as the table (FILE.dbf)";
    case FileKind::kMemo:
      return "name the .dbf table beside it instead; its memo file is found from the table's name";
    case FileKind::kIndex:
      return "name it as the index (dump FILE.dbf --index FILE.ix3, check FILE.ix3)";
    case FileKind::kOldIndex:
      return "the engine reads only the current index format; rebuild the index from its table";
    case FileKind::kText:
      return "to make a table from CSV text use tarvex import";
    // Reached for kEmpty and kUnknown, which point to no other command.
    default:
      return "check that the right file was named";
  }
}

}  // namespace

int32_t detect_file_kind(const std::string& file, FileKind* kind) {
  RawFile raw;
  // A failed open or read returns its status and leaves *kind as it was, which is why
  // explain_wrong_kind sets a default first.
  if (int32_t status = raw.open(file)) return status;
  std::string bytes;
  if (int32_t status = raw.read(0, kProbeSize, &bytes)) return status;
  const uint32_t size = raw.size();
  if (bytes.empty()) {
    *kind = FileKind::kEmpty;
  } else if (bytes.size() >= 4 &&
             load_u32(bytes, tarvex::ix3::kOffSignature) == tarvex::ix3::kSignature) {
    *kind = FileKind::kIndex;
  } else if (bytes.size() >= 4 && (load_u32(bytes, 0) == tarvex::ix3::kOldSignature ||
                                   static_cast<uint8_t>(bytes[0]) == tarvex::ix3::kOldFirstByte)) {
    *kind = FileKind::kOldIndex;
  } else if (looks_like_table(bytes, size)) {
    *kind = FileKind::kData;
  } else if (looks_like_memo(bytes, size)) {
    *kind = FileKind::kMemo;
  } else if (looks_like_text(bytes)) {
    *kind = FileKind::kText;
  } else {
    *kind = FileKind::kUnknown;
  }
  return 0;
}

std::string kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::kData:
      return "a DBF table";
    case FileKind::kMemo:
      return "a DBT memo file";
    case FileKind::kIndex:
      return "an IX3 index";
    case FileKind::kOldIndex:
      return "an index file of an older format";
    case FileKind::kEmpty:
      return "an empty file (0 bytes)";
    case FileKind::kText:
      return "a text file";
    case FileKind::kUnknown:
      break;
  }
  return "not a DBF table, DBT memo file or IX3 index (its first bytes match none of them)";
}

std::string explain_wrong_kind(const std::string& file, FileKind wanted) {
  FileKind kind = FileKind::kUnknown;
  const int32_t status = detect_file_kind(file, &kind);
  if (status == EISDIR) return "this is a directory, not a file: name a file inside it";
  if (status == EINVAL) {
    return "this is not a regular file (a FIFO, socket or device): copy its contents into a "
           "file and name that";
  }
  // Any other failure stays silent, so the engine's own status can tell what went wrong.
  if (status != 0 || kind == wanted || kind == FileKind::kUnknown) return {};
  return "not " + kind_words(wanted) + ": this is " + kind_words(kind) + "; " +
         extension_hint(kind);
}

}  // namespace tarvex_cli
