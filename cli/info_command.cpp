// tarvex info: the header of a data, memo or index file in plain words.
// Data and index files are opened through the engine (so a file the engine
// refuses is reported with its status); the few header fields that no
// engine operation reports, and the whole memo header, are read raw through
// the file-service codes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "commands.h"
#include "engine_files.h"
#include "output.h"
#include "record_format.h"
#include "report.h"

namespace tarvex_cli {
namespace {

constexpr uint32_t kDbfHeaderSize = 32;
constexpr uint32_t kIndexSignature = 0x68633133;
constexpr uint32_t kIndexHeaderSize = 1024;
constexpr uint32_t kIndexFixedFields = 0x70;  // signature .. key parts
constexpr uint32_t kMemoHeaderSize = 24;
constexpr uint32_t kMemoMarker = 0x0008FFFF;
constexpr uint32_t kMinMemoBlockSize = 24;

enum class FileKind { kData, kMemo, kIndex };

std::string lower_extension(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = file.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// By extension, else an index signature in the first word, else data.
int32_t kind_of(const std::string& file, FileKind* kind) {
  const std::string extension = lower_extension(file);
  if (extension == "dbf") *kind = FileKind::kData;
  if (extension == "dbt") *kind = FileKind::kMemo;
  if (extension == "ix3") *kind = FileKind::kIndex;
  if (extension == "dbf" || extension == "dbt" || extension == "ix3") return 0;
  RawFile raw;
  if (int32_t status = raw.open(file)) return status;
  std::string first;
  if (int32_t status = raw.read(0, 4, &first)) return status;
  *kind = first.size() == 4 && load_u32(first, 0) == kIndexSignature ? FileKind::kIndex
                                                                     : FileKind::kData;
  return 0;
}

// Opens `file` raw and reads its first `count` bytes (fewer when it is
// shorter); kExitOk, or kExitFailed with a message.
int read_raw_header(const std::string& file, uint32_t count, RawFile* raw, std::string* header) {
  if (int32_t status = raw->open(file)) return fail(file, "cannot read the file", status);
  if (int32_t status = raw->read(0, count, header)) {
    return fail(file, "cannot read the header", status);
  }
  return kExitOk;
}

// With --json the description goes into this object instead of the lines.
JsonObject* json_report = nullptr;

// "  label            value"; in JSON the member label_with_underscores,
// holding `json_value` when given, else the value as a string.
void line(const char* label, const std::string& value, std::string json_value = {}) {
  if (json_report == nullptr) {
    std::printf("  %-17s%s\n", label, value.c_str());
    return;
  }
  std::string key = label;
  for (char& c : key) c = c == ' ' ? '_' : c;
  json_report->add(key, json_value.empty() ? json_string(value) : std::move(json_value));
}

// "FILE: data file"; in JSON the member kind.
void title(const std::string& file, const char* kind) {
  if (json_report != nullptr) {
    json_report->text("kind", kind);
  } else {
    std::printf("%s: %s file\n", shown_name(file).c_str(), kind);
  }
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// ---- data file ---------------------------------------------------------------

std::string memo_file_name(const std::string& data_file) {
  const size_t dot = data_file.find_last_of('.');
  const size_t slash = data_file.find_last_of('/');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = has_extension ? data_file.substr(0, dot) : data_file;
  const bool lower = has_extension && lower_extension(data_file) == data_file.substr(dot + 1);
  return base + (lower ? ".dbt" : ".DBT");
}

int describe_data(const std::string& file) {
  DataTable table;
  if (int32_t status = table.open(file, kReadMode)) {
    return fail(file, "cannot open the data file", status);
  }
  RawFile raw;
  std::string header;
  if (int result = read_raw_header(file, kDbfHeaderSize, &raw, &header)) return result;
  const StatDataPack& stat = table.stat();
  int result = kExitOk;
  title(file, "data");
  const bool memo_bits = (stat.version & 0x88) == 0x88;
  line("version byte",
       hex(stat.version & 0xFF, 2) +
           (memo_bits ? " (the table has a memo file)" : " (no memo file)"),
       json_number(stat.version & 0xFF));
  const uint32_t month = (stat.date >> 8) & 0xFF;
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", stat.date >> 16, month, stat.date & 0xFF);
  line("last update", month == 0 ? std::string("none recorded") : std::string(date),
       month == 0 ? "null" : json_string(date));
  line("records", std::to_string(stat.record_count), json_number(stat.record_count));
  const uint32_t header_length = load_u16(header, 8);
  line("header length", std::to_string(header_length) + " bytes (record 1 starts there)",
       json_number(header_length));
  line("record length", std::to_string(stat.record_length) + " bytes (deletion flag + fields)",
       json_number(stat.record_length));

  const uint64_t expected =
      uint64_t{header_length} + uint64_t{stat.record_count} * stat.record_length;
  std::string size = std::to_string(raw.size()) + " bytes";
  if (raw.size() < expected) {
    size += ": too short, the header describes " + std::to_string(expected);
    result =
        fail(file, "damaged: the file ends before its last record (" + std::to_string(raw.size()) +
                       " of " + std::to_string(expected) + " bytes)");
  }
  line("file size", size, json_number(raw.size()));

  if (memo_bits) {
    const std::string memo_file = memo_file_name(file);
    if (table.has_memo_file()) {
      line("memo file", shown_name(memo_file) + ", block size " +
                            std::to_string(stat.memo_block_size) + " (tarvex info " +
                            shown_name(memo_file) + " for more)");
    } else {
      line("memo file", shown_name(memo_file) + ": could not be opened");
      result =
          fail(file, "the memo file " + memo_file + " could not be opened", table.memo_status());
    }
  }

  uint32_t widths = 1;
  std::vector<std::string> json_fields;
  if (json_report == nullptr) {
    std::printf("  fields           %zu\n", table.fields().size());
    std::printf("  %5s  %-10s  %-11s  %5s  %8s  %6s\n", "#", "name", "type", "width", "decimals",
                "offset");
  }
  int number = 0;
  for (const Field& field : table.fields()) {
    const std::string type = std::string(1, field.type) + " " + type_name(field.type);
    ++number;
    if (json_report != nullptr) {
      json_fields.push_back(JsonObject()
                                .text("name", field.name)
                                .text("type", std::string(1, field.type))
                                .number("width", field.width)
                                .number("decimals", field.decimals)
                                .number("offset", field.offset)
                                .str());
    } else {
      std::printf("  %5d  %-10s  %-11s  %5u  %8u  %6u\n", number, escape_text(field.name).c_str(),
                  type.c_str(), field.width, field.decimals, field.offset);
    }
    widths += field.width;
  }
  if (json_report != nullptr) json_report->add("fields", json_array(json_fields));
  // The engine refuses records shorter than their fields; longer ones carry
  // bytes that no field describes.
  if (widths < stat.record_length) {
    if (json_report != nullptr) {
      json_report->number("bytes_after_fields", stat.record_length - widths);
    } else {
      std::printf("  note: each record holds %s after its last field\n",
                  counted(stat.record_length - widths, "byte").c_str());
    }
  }
  if (int32_t status = table.close()) result = fail(file, "closing the data file failed", status);
  return result;
}

// ---- memo file ---------------------------------------------------------------

int describe_memo(const std::string& file) {
  RawFile raw;
  std::string header;
  if (int result = read_raw_header(file, kMemoHeaderSize, &raw, &header)) return result;
  if (header.size() < kMemoHeaderSize) {
    return fail(file,
                "not a memo file: " + std::to_string(raw.size()) +
                    " bytes, shorter than the 24-byte header",
                TX_SHORT_READ);
  }
  const uint32_t next_free = load_u32(header, 0);
  const uint32_t block_size = load_u32(header, 20);
  std::string base = header.substr(8, 8);
  base.resize(strnlen(base.c_str(), 8));
  title(file, "memo");
  line("block size", std::to_string(block_size) + " bytes", json_number(block_size));
  line("next free block", std::to_string(next_free) + " (head of the free chain)",
       json_number(next_free));
  line("base name", base.empty() ? std::string("none") : escape_text(base),
       base.empty() ? "null" : json_string(base));
  line("file size", std::to_string(raw.size()) + " bytes", json_number(raw.size()));
  if (block_size < kMinMemoBlockSize) {
    return fail(file,
                "the block size " + std::to_string(block_size) +
                    " is below 24: the engine refuses every memo of this file",
                TX_MEMO_BLOCK_SIZE);
  }

  // The free chain ends at the block just past the last memo (the end of
  // the file). Every run is visited once; a run seen twice is a loop.
  std::set<uint32_t> seen;
  uint32_t runs = 0;
  for (uint32_t block = next_free;;) {
    if (block == 0) {
      line("free chain", "broken after " + counted(runs, "run"));
      return fail(file, "damaged: the free chain holds block 0", TX_MEMO_BLOCK_ZERO);
    }
    if (uint64_t{block} * block_size >= raw.size()) {
      line("free chain", counted(runs, "free run") + ", then the end of the file (block " +
                             std::to_string(block) + ")");
      return kExitOk;
    }
    if (!seen.insert(block).second) {
      line("free chain", "loops back to block " + std::to_string(block));
      return fail(file,
                  "damaged: the free chain reaches block " + std::to_string(block) + " twice");
    }
    std::string words;
    if (int32_t status = raw.read(block * block_size, 8, &words)) {
      return fail(file, "cannot read block " + std::to_string(block), status);
    }
    if (words.size() < 8)
      return fail(file, "damaged: block " + std::to_string(block) + " is cut short", TX_SHORT_READ);
    if (load_u32(words, 0) == kMemoMarker) {
      line("free chain", "reaches a memo in use at block " + std::to_string(block));
      return fail(file, "damaged: the free chain points at memo " + std::to_string(block),
                  TX_MEMO_CHAIN_IN_USE);
    }
    ++runs;
    block = load_u32(words, 0);
  }
}

// ---- index file --------------------------------------------------------------

std::string sort_name(uint32_t sort_id) {
  switch (sort_id) {
    case 0:
      return "0 (none: every search fails)";
    case 1:
      return "1 (bytes)";
    case 2:
      return "2 (collate table)";
    case 3:
      return "3 (signed 16-bit integers)";
    case 4:
      return "4 (unsigned 16-bit integers)";
    case 5:
      return "5 (signed 32-bit integers)";
    case 6:
      return "6 (unsigned 32-bit integers)";
    default:
      if (sort_id >= 10 && sort_id <= 19) {
        return std::to_string(sort_id) + " (a caller-supplied compare routine)";
      }
      return std::to_string(sort_id) + " (unknown)";
  }
}

std::string flag_words(uint32_t flags) {
  std::string words = (flags & TX_KEY_DUPLICATES) ? "duplicates allowed" : "unique keys";
  words += (flags & TX_KEY_CHARSET_ANSI) ? ", Windows text (code page 1252 by default)"
                                         : ", OEM text (code page 437 by default)";
  return words;
}

int describe_index(const std::string& file) {
  IndexFile index;
  if (int32_t status = index.open(file, kReadMode, -1)) {
    return fail(file, "cannot open the index file", status);
  }
  RawFile raw;
  std::string header;
  if (int result = read_raw_header(file, kIndexFixedFields, &raw, &header)) return result;
  const StatIndexPack& stat = index.stat();
  const uint32_t flags = stat.key_flags;
  const uint32_t root = load_u32(header, 0x08);
  const uint32_t free_head = load_u32(header, 0x10);
  const uint32_t next_node = load_u32(header, 0x14);
  const uint32_t keys_per_node = load_u32(header, 0x1C);
  const uint32_t parts = std::min<uint32_t>(load_u32(header, 0x2C), 16);

  title(file, "index");
  const std::string expression(stat.expression, strnlen(stat.expression, 160));
  line("key expression", escape_text(expression), json_string(expression));
  line("key length",
       std::to_string(stat.key_length) + " bytes" +
           ((flags & TX_KEY_DUPLICATES) ? " (with a 2-byte number that tells equal keys apart)"
                                        : ""),
       json_number(stat.key_length));
  line("sort id", sort_name(flags & TX_KEY_SORT_MASK), json_number(flags & TX_KEY_SORT_MASK));
  line("flags", hex(flags, 8) + ": " + flag_words(flags), json_number(flags));
  if (stat.code_page != 0) {
    line("collate table", "code page " + std::to_string(stat.code_page) + ", country " +
                              std::to_string(stat.country_code));
  }
  line("node size",
       std::to_string(stat.node_size) + " bytes, " + counted(keys_per_node, "key") + " per node",
       json_number(stat.node_size));
  line("keys", std::to_string(stat.key_count), json_number(stat.key_count));
  line("root node", root == 0 ? std::string("0 (empty index)") : std::to_string(root),
       json_number(root));
  line("free list",
       free_head == 0 ? std::string("empty") : "starts at node " + std::to_string(free_head),
       json_number(free_head));
  line("next node", std::to_string(next_node), json_number(next_node));
  std::string part_text = std::to_string(parts);
  for (uint32_t k = 0; k < parts; ++k) {
    const size_t at = 0x30 + 4 * k;
    const unsigned char type = static_cast<unsigned char>(header[at]);
    part_text += k == 0 ? ": " : "; ";
    part_text += (type & 0x80) ? "UPPER(" + std::string(1, static_cast<char>(type & 0x7F)) + ")"
                               : std::string(1, static_cast<char>(type));
    part_text += " " + std::to_string(static_cast<unsigned char>(header[at + 1])) +
                 " bytes at record offset " + std::to_string(load_u16(header, at + 2) + 1);
  }
  line("key parts", part_text);

  int result = kExitOk;
  const uint64_t needed =
      kIndexHeaderSize + uint64_t{next_node > 0 ? next_node - 1 : 0} * stat.node_size;
  std::string size = std::to_string(raw.size()) + " bytes";
  if (raw.size() < needed) {
    size += ": too short for its " + std::to_string(next_node - 1) + " nodes";
    result =
        fail(file, "damaged: the file ends before its last node (" + std::to_string(raw.size()) +
                       " of " + std::to_string(needed) + " bytes)");
  }
  line("file size", size, json_number(raw.size()));
  if (root >= next_node || free_head >= next_node) {
    result = fail(file, "damaged: the root or the free list lies beyond the next node");
  }
  if (int32_t status = index.close()) result = fail(file, "closing the index failed", status);
  return result;
}

int describe(const std::string& file) {
  Engine engine;
  if (int32_t status = engine.start()) return fail(file, "cannot start the engine", status);
  FileKind kind = FileKind::kData;
  if (int32_t status = kind_of(file, &kind)) return fail(file, "cannot open the file", status);
  switch (kind) {
    case FileKind::kMemo:
      return describe_memo(file);
    case FileKind::kIndex:
      return describe_index(file);
    case FileKind::kData:
      break;
  }
  return describe_data(file);
}

}  // namespace

int run_info(const CommandLine& command_line) {
  const std::string& file = command_line.operands[0];
  if (!command_line.has("--json")) return describe(file);
  JsonObject json;
  json.text("file", file);
  std::vector<std::string> problems;
  json_report = &json;
  keep_problems(&problems);
  const int result = describe(file);
  keep_problems(nullptr);
  json_report = nullptr;
  json.boolean("sound", result == kExitOk).add("problems", json_strings(problems));
  std::printf("%s\n", json.str().c_str());
  return result;
}

}  // namespace tarvex_cli
