// tarvex info: the header of a data, memo or index file in plain words.
// Data and index files are opened through the engine (so a file the engine
// refuses is reported with its status); the few header fields that no
// engine operation reports, and the whole memo header, are read raw through
// the file-service codes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "commands.h"
#include "data/dbf_format.h"
#include "engine_files.h"
#include "file_kind.h"
#include "index/ix3_format.h"
#include "memo/dbt_format.h"
#include "memo/foreign_memo_format.h"
#include "output.h"
#include "record_format.h"
#include "report.h"
#include "session.h"

namespace tarvex_cli {
namespace {

namespace dbf = tarvex::dbf;
namespace dbt = tarvex::dbt;
namespace ix3 = tarvex::ix3;

// A version byte marking a memo file of the older format; describe_data tests it separately from
// dbf::has_memo.
constexpr uint32_t kOlderMemoVersion = 0x83;

// Returns the text after the last dot, lower-cased. It is empty when there is no dot or the last
// dot lies in a folder name: "dir.v2/table" gives "", and "T.DBF" gives "dbf".
std::string lower_extension(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = file.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Opens `file` raw and reads its first `count` bytes (fewer when it is
// shorter); kExitOk, or kExitFailed with a message.
int read_raw_header(const std::string& file, uint32_t count, RawFile* raw, std::string* header) {
  // A file shorter than count is not an error here; header then holds fewer bytes, and callers
  // check the size they need.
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
  // json_report is set only by run_info, and only while describe runs, so every other call prints
  // text.
  if (json_report == nullptr) {
    std::printf("  %-17s%s\n", label, value.c_str());
    return;
  }
  std::string key = label;
  // Blanks become underscores, so the label "last update" becomes the member last_update.
  for (char& c : key) c = c == ' ' ? '_' : c;
  // An empty json_value means none was given, so the value is stored as a quoted string; callers
  // pass "null" or json_number output for other JSON.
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
  // %0*X pads to the given number of hex digits: hex(3, 2) gives "0x03".
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// ---- data file ---------------------------------------------------------------

std::string memo_file_name(const std::string& data_file) {
  // The memo name keeps the table's base and follows the case of its extension. "a/t.dbf" gives
  // "a/t.dbt"; "T.DBF" and "T.Dbf" both give "T.DBT"; a name without an extension gets ".DBT".
  const size_t dot = data_file.find_last_of('.');
  const size_t slash = data_file.find_last_of('/');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = has_extension ? data_file.substr(0, dot) : data_file;
  // The extension counts as lower case only when it equals its own lower-cased form, so mixed case
  // gets ".DBT".
  const bool lower = has_extension && lower_extension(data_file) == data_file.substr(dot + 1);
  return base + (lower ? ".dbt" : ".DBT");
}

int describe_data(const std::string& file) {
  DataTable table;
  // The table is opened through the engine for its stat and fields; the raw read below supplies
  // only the header length and file size.
  if (int32_t status = table.open(file, kReadMode)) return table_open_failure(file, status);
  RawFile raw;
  std::string header;
  if (int result = read_raw_header(file, dbf::kHeaderSize, &raw, &header)) return result;
  const StatDataPack& stat = table.stat();
  // Damage found below sets result, but the description goes on, so each problem is printed and
  // reported.
  int result = kExitOk;
  title(file, "data");
  const bool memo_bits = dbf::has_memo(static_cast<uint8_t>(stat.version));
  const bool older_memo = (stat.version & 0xFF) == kOlderMemoVersion;
  line("version byte",
       hex(stat.version & 0xFF, 2) +
           (memo_bits    ? " (the table has a memo file)"
            : older_memo ? " (a memo file of the older format: 512-byte blocks, each text ended"
                           " by 0x1A; read, never written)"
                         : " (no memo file)"),
       json_number(stat.version & 0xFF));
  // stat.date holds the year above bit 16, the month in the next byte and the day in the low byte,
  // as the format below reads them. Month 0 means no date was recorded.
  const uint32_t month = (stat.date >> 8) & 0xFF;
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", stat.date >> 16, month, stat.date & 0xFF);
  line("last update", month == 0 ? std::string("none recorded") : std::string(date),
       month == 0 ? "null" : json_string(date));
  line("records", std::to_string(stat.record_count), json_number(stat.record_count));
  const uint32_t header_length = load_u16(header, dbf::kOffHeaderLength);
  line("header length", std::to_string(header_length) + " bytes (record 1 starts there)",
       json_number(header_length));
  line("record length", std::to_string(stat.record_length) + " bytes (deletion flag + fields)",
       json_number(stat.record_length));

  // The sum is taken in 64 bits. Header 97 plus 10 records of 50 bytes gives 597, and a shorter
  // file is missing part of its last record; extra bytes past that are not flagged.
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

  // The memo line appears only when the version byte says there is a memo file; a failed memo open
  // counts as a failure.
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

  // The count starts at 1 for the deletion flag, so fields 10 and 5 wide fill a 16-byte record.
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
  // Longer records carry bytes that no field describes; shorter ones (other
  // writers make them) leave the last fields without stored bytes.
  if (widths < stat.record_length) {
    if (json_report != nullptr) {
      json_report->number("bytes_after_fields", stat.record_length - widths);
    } else {
      std::printf("  note: each record holds %s after its last field\n",
                  counted(stat.record_length - widths, "byte").c_str());
    }
  }
  std::string cut;
  for (const Field& field : table.fields()) {
    // A field lies past the end when offset + width exceeds the record length.
    if (field.offset + field.width > stat.record_length)
      cut += (cut.empty() ? "" : ", ") + field.name;
  }
  if (!cut.empty()) {
    // This is a warning, so result is left as it was.
    warn(file,
         "the record length " + std::to_string(stat.record_length) +
             " is shorter than the fields: " + cut +
             " lie past the end of the record (read as empty; no index can be built on them)");
  }
  if (int32_t status = table.close()) result = fail(file, "closing the data file failed", status);
  return result;
}

// ---- memo file ---------------------------------------------------------------

// Blocks read at most while looking for memos; a larger file is looked at
// up to there.
constexpr uint32_t kMemoScanBlocks = 1u << 20;

// The memos of the file: a block starting with the memo marker starts one,
// which spans the blocks its stored length needs; other blocks are free.
int find_memos(const std::string& file, const RawFile& raw, uint32_t block_size,
               std::map<uint32_t, uint32_t>* memos) {
  // Walks the blocks from block 1, skipping block 0, where the header lies. A block whose first
  // word is the memo marker starts a memo, and the walk jumps past the blocks its stored length
  // needs; any other block advances the walk by one. With block size 512, a stored length of 1000
  // at block 3 records 3 -> 5.
  std::string words;
  uint32_t reads = 0;
  // reads counts the blocks looked at, so past kMemoScanBlocks the walk ends and later memos go
  // unseen.
  for (uint64_t block = 1; block * block_size < raw.size() && reads < kMemoScanBlocks; ++reads) {
    if (int32_t status =
            raw.read(static_cast<uint32_t>(block * block_size), dbt::kBlockHeaderSize, &words)) {
      return fail(file, "cannot read block " + std::to_string(block), status);
    }
    if (words.size() < dbt::kBlockHeaderSize ||
        load_u32(words, dbt::kBlockWord0) != dbt::kMemoMarker) {
      ++block;
      continue;
    }
    // The max with 1 makes a memo of stored length 0 still span one block, so the walk always
    // advances.
    const uint64_t end =
        block +
        std::max<uint64_t>(
            1, (uint64_t{load_u32(words, dbt::kBlockStoredLength)} + block_size - 1) / block_size);
    (*memos)[static_cast<uint32_t>(block)] =
        static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    block = end;
  }
  return kExitOk;
}

// The memo whose blocks past its first hold `block`; 0 when none does.
uint32_t memo_holding(const std::map<uint32_t, uint32_t>& memos, uint32_t block) {
  // upper_bound finds the first memo starting after block, so the one before it is the only
  // candidate. With memos {3 -> 5}, block 4 gives 3, while block 3 and block 5 give 0, since a
  // memo's first block is not counted.
  auto after = memos.upper_bound(block);
  if (after == memos.begin()) return 0;
  --after;
  return after->first < block && block < after->second ? after->first : 0;
}

// A memo file of another writer: the engine reads it and never writes it.
int describe_foreign_memo(const std::string& file, const RawFile& raw, const std::string& header,
                          bool foxpro) {
  namespace fm = tarvex::foreign_memo;
  const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
  // FoxPro headers are read big-endian through the foreign_memo loaders; dBASE III keeps no block
  // size in its header and uses the fixed one.
  const uint32_t next_free = foxpro ? fm::load_u32be(bytes) : load_u32(header, 0);
  const uint32_t block_size =
      foxpro ? fm::load_u16be(bytes + fm::kFptBlockSize) : fm::kDbase3BlockSize;
  title(file, "memo");
  line("format",
       foxpro ? "FoxPro (.fpt): big-endian, each memo a type and a length, then data"
              : "dBASE III (.dbt): each memo's text ended by 0x1A",
       json_string(foxpro ? "foxpro" : "dbase3"));
  line("access", "read only: the engine refuses to change this file (status 8711)",
       json_string("read only"));
  line("block size", std::to_string(block_size) + " bytes", json_number(block_size));
  line("next free block", std::to_string(next_free), json_number(next_free));
  line("file size", std::to_string(raw.size()) + " bytes", json_number(raw.size()));
  // The zero block size is checked after the lines are printed, so the description still shows it.
  if (block_size == 0) return fail(file, "the block size is 0: no memo of this file can be found");
  return kExitOk;
}

int describe_memo(const std::string& file) {
  RawFile raw;
  std::string header;
  if (int result = read_raw_header(file, dbt::kHeaderSize, &raw, &header)) return result;
  // The 24-byte header must be there before any of its fields are read.
  if (header.size() < dbt::kHeaderSize) {
    return fail(file,
                "not a memo file: " + std::to_string(raw.size()) +
                    " bytes, shorter than the 24-byte header",
                TX_SHORT_READ);
  }
  // A .fpt extension alone selects the FoxPro reading.
  if (lower_extension(file) == "fpt") return describe_foreign_memo(file, raw, header, true);
  // dBASE III files mark byte 16 with 0x03, or leave the block size 0.
  if (static_cast<uint8_t>(header[tarvex::foreign_memo::kDbase3HeaderMarker]) ==
          tarvex::foreign_memo::kDbase3Marker ||
      load_u32(header, dbt::kHeaderBlockSize) == 0) {
    return describe_foreign_memo(file, raw, header, false);
  }
  // From here on the file is in the engine's own memo format.
  const uint32_t next_free = load_u32(header, dbt::kHeaderNextFree);
  const uint32_t block_size = load_u32(header, dbt::kHeaderBlockSize);
  std::string base = header.substr(dbt::kHeaderBaseName, dbt::kBaseNameSize);
  // The base name ends at its first NUL and is at most kBaseNameSize bytes.
  base.resize(strnlen(base.c_str(), dbt::kBaseNameSize));
  title(file, "memo");
  line("block size", std::to_string(block_size) + " bytes", json_number(block_size));
  line("next free block", std::to_string(next_free) + " (head of the free chain)",
       json_number(next_free));
  line("base name", base.empty() ? std::string("none") : escape_text(base),
       base.empty() ? "null" : json_string(base));
  line("file size", std::to_string(raw.size()) + " bytes", json_number(raw.size()));
  // Below this size the chain walk is not tried, and the file is reported as refused by the
  // engine.
  if (block_size < dbt::kMinBlockSize) {
    return fail(file,
                "the block size " + std::to_string(block_size) +
                    " is below 24: the engine refuses every memo of this file",
                TX_MEMO_BLOCK_SIZE);
  }

  std::map<uint32_t, uint32_t> memos;  // first block -> one past the last
  if (int result = find_memos(file, raw, block_size, &memos)) return result;
  // The size is rounded up to whole blocks: 1100 bytes with block size 512 gives end_block 3.
  const uint32_t end_block =
      static_cast<uint32_t>((uint64_t{raw.size()} + block_size - 1) / block_size);

  // The free chain ends at the block just past the last memo (the end of
  // the file). Every run is visited once; a run seen twice is a loop.
  std::set<uint32_t> seen;
  uint32_t runs = 0;
  // Follows the free chain from next_free. The first block of each free run holds the next run's
  // block in word 0 and the run's length in the stored-length word. With 1100 bytes and block size
  // 512, a chain that reaches block 3 ends well, while one that reaches block 4 means the file was
  // cut short.
  for (uint32_t block = next_free;;) {
    if (block == 0) {
      line("free chain", "broken after " + counted(runs, "run"));
      return fail(file, "damaged: the free chain holds block 0", TX_MEMO_BLOCK_ZERO);
    }
    // A link landing inside a memo is checked before the end-of-file test, so it is reported as
    // such even near the end.
    if (const uint32_t memo = memo_holding(memos, block); memo != 0) {
      line("free chain", "points into memo " + std::to_string(memo));
      return fail(file,
                  "damaged: the free chain points at block " + std::to_string(block) +
                      ", inside memo " + std::to_string(memo) +
                      "; adding memos is refused until the chain is rebuilt",
                  TX_MEMO_CHAIN_IN_USE);
    }
    // Any block from end_block on lies at or past the file's end; only end_block itself is the
    // chain's proper end.
    if (uint64_t{block} * block_size >= raw.size()) {
      if (block > end_block) {
        line("free chain", "ends at block " + std::to_string(block) + ", past the end of the file");
        return fail(file, "damaged: the file ends in block " + std::to_string(end_block - 1) +
                              ", before block " + std::to_string(block) +
                              " where the free chain ends: the file was cut short and memos "
                              "past its end are lost");
      }
      line("free chain", counted(runs, "free run") + ", then the end of the file (block " +
                             std::to_string(block) + ")");
      return kExitOk;
    }
    // Every run's first block is recorded, so a chain that returns to one stops here rather than
    // looping forever.
    if (!seen.insert(block).second) {
      line("free chain", "loops back to block " + std::to_string(block));
      return fail(file,
                  "damaged: the free chain reaches block " + std::to_string(block) + " twice");
    }
    std::string words;
    if (int32_t status = raw.read(block * block_size, dbt::kBlockHeaderSize, &words)) {
      return fail(file, "cannot read block " + std::to_string(block), status);
    }
    if (words.size() < dbt::kBlockHeaderSize)
      return fail(file, "damaged: block " + std::to_string(block) + " is cut short", TX_SHORT_READ);
    // A run that starts with the memo marker is a memo in use, not free space.
    if (load_u32(words, dbt::kBlockWord0) == dbt::kMemoMarker) {
      line("free chain", "reaches a memo in use at block " + std::to_string(block));
      return fail(file, "damaged: the free chain points at memo " + std::to_string(block),
                  TX_MEMO_CHAIN_IN_USE);
    }
    // A run spans its stored length rounded up to whole blocks: block 6 with length 1024 and block
    // size 512 runs to 8.
    const uint64_t run_end =
        block + (uint64_t{load_u32(words, dbt::kBlockStoredLength)} + block_size - 1) / block_size;
    const auto over = memos.upper_bound(block);
    // The first memo after the run's start lies inside the run when it starts before run_end; in
    // the example above, a memo at block 7 is covered.
    if (over != memos.end() && over->first < run_end) {
      line("free chain", "a run reaches over memo " + std::to_string(over->first));
      return fail(file,
                  "damaged: the free run at block " + std::to_string(block) +
                      " reaches over memo " + std::to_string(over->first) +
                      "; adding memos into it is refused until the chain is rebuilt",
                  TX_MEMO_CHAIN_IN_USE);
    }
    ++runs;
    // Word 0 of a free run links to the next run.
    block = load_u32(words, dbt::kBlockWord0);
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
  // Only two flag bits are put into words; the hex value printed beside them shows the rest.
  std::string words = (flags & TX_KEY_DUPLICATES) ? "duplicates allowed" : "unique keys";
  words += (flags & TX_KEY_CHARSET_ANSI) ? ", Windows text (code page 1252 by default)"
                                         : ", OEM text (code page 437 by default)";
  return words;
}

int describe_index(const std::string& file) {
  IndexFile index;
  if (int32_t status = index.open(file, kReadMode, -1)) {
    return index_open_failure(file, nullptr, status);
  }
  RawFile raw;
  std::string header;
  // Enough bytes are read to cover the whole key part table, up to kMaxParts parts.
  if (int result =
          read_raw_header(file, ix3::kOffKeyParts + ix3::kPartSize * ix3::kMaxParts, &raw, &header))
    return result;
  const StatIndexPack& stat = index.stat();
  const uint32_t flags = stat.key_flags;
  const uint32_t root = load_u32(header, ix3::kOffRoot);
  const uint32_t free_head = load_u32(header, ix3::kOffFreeHead);
  const uint32_t next_node = load_u32(header, ix3::kOffNextNode);
  const uint32_t keys_per_node = load_u32(header, ix3::kOffKeysPerNode);
  // The stored part count is capped at kMaxParts, so the loop stays within the part table read
  // above.
  const uint32_t parts = std::min<uint32_t>(load_u32(header, ix3::kOffPartCount), ix3::kMaxParts);

  title(file, "index");
  // The expression may fill its field without a NUL, so its length is bounded by kExpressionSize.
  const std::string expression(stat.expression, strnlen(stat.expression, ix3::kExpressionSize));
  line("key expression", escape_text(expression), json_string(expression));
  line("key length",
       std::to_string(stat.key_length) + " bytes" +
           ((flags & TX_KEY_DUPLICATES) ? " (with a 2-byte number that tells equal keys apart)"
                                        : ""),
       json_number(stat.key_length));
  line("sort id", sort_name(flags & TX_KEY_SORT_MASK), json_number(flags & TX_KEY_SORT_MASK));
  line("flags", hex(flags, 8) + ": " + flag_words(flags), json_number(flags));
  // The collate table is shown only when a code page is stored; with no JSON value given, it
  // becomes the string member collate_table.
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
    const size_t at = ix3::kOffKeyParts + ix3::kPartSize * k;
    const unsigned char type = static_cast<unsigned char>(header[at + ix3::kPartType]);
    part_text += k == 0 ? ": " : "; ";
    // A part type with kUpperBit set is shown as UPPER() of the type letter left after clearing
    // that bit.
    part_text += (type & ix3::kUpperBit)
                     ? "UPPER(" + std::string(1, static_cast<char>(type & ~ix3::kUpperBit)) + ")"
                     : std::string(1, static_cast<char>(type));
    part_text += " " + std::to_string(static_cast<unsigned char>(header[at + ix3::kPartLength])) +
                 " bytes at record offset " +
                 std::to_string(load_u16(header, at + ix3::kPartOffset) + 1);
  }
  line("key parts", part_text);

  int result = kExitOk;
  // Nodes follow the header, numbered from 1, so next_node - 1 of them exist. With node size 1024
  // and next_node 4, the file needs kHeaderSize + 3072 bytes; a next_node of 0 needs only the
  // header.
  const uint64_t needed =
      ix3::kHeaderSize + uint64_t{next_node > 0 ? next_node - 1 : 0} * stat.node_size;
  std::string size = std::to_string(raw.size()) + " bytes";
  if (raw.size() < needed) {
    size += ": too short for its " + std::to_string(next_node - 1) + " nodes";
    result =
        fail(file, "damaged: the file ends before its last node (" + std::to_string(raw.size()) +
                       " of " + std::to_string(needed) + " bytes)");
  }
  line("file size", size, json_number(raw.size()));
  // Every node in use, and the head of the free list, must be numbered below next_node.
  if (root >= next_node || free_head >= next_node) {
    result = fail(file, "damaged: the root or the free list lies beyond the next node");
  }
  char report[256];
  const int32_t tree = TarvexCheckIndex(index.handle(), report, sizeof report);
  // Only TX_NOT_INDEX_FILE becomes a failure, and only when nothing before has failed, so the
  // first message stands.
  if (result == kExitOk && tree == TX_NOT_INDEX_FILE) {
    result = fail(file, std::string("damaged: ") + report +
                            "; stores into it are refused: rebuild it with tarvex reindex");
  }
  if (int32_t status = index.close()) result = fail(file, "closing the index failed", status);
  return result;
}

int describe(const std::string& file) {
  Engine engine;
  // One engine start serves whichever describe function runs below.
  if (int32_t status = engine.start()) return fail(file, "cannot start the engine", status);
  FileKind kind = FileKind::kUnknown;
  if (int32_t status = detect_file_kind(file, &kind)) {
    const std::string wrong = explain_wrong_kind(file, FileKind::kData);
    // When explain_wrong_kind finds nothing to say, the engine status of the failed detection is
    // reported instead.
    return wrong.empty() ? fail(file, "cannot open the file", status) : fail(file, wrong);
  }
  // A file whose first bytes fit no format is described by its extension:
  // the description then says what is damaged.
  const std::string extension = lower_extension(file);
  // A file whose content matches no kind is described by its extension alone, so the checks that
  // follow name what is damaged in it.
  if (kind == FileKind::kUnknown) {
    if (extension == "dbf") kind = FileKind::kData;
    if (extension == "dbt" || extension == "fpt") kind = FileKind::kMemo;
    if (extension == "ix3") kind = FileKind::kIndex;
  }
  // named is the kind the extension implies, or the detected kind when the extension says nothing,
  // so unknown extensions never warn.
  const FileKind named = extension == "dbf"                         ? FileKind::kData
                         : extension == "dbt" || extension == "fpt" ? FileKind::kMemo
                         : extension == "ix3"                       ? FileKind::kIndex
                                                                    : kind;
  // A data, memo or index file under another of these extensions is warned about and still
  // described by its content: a table named x.ix3 is described as data.
  if (named != kind &&
      (kind == FileKind::kData || kind == FileKind::kMemo || kind == FileKind::kIndex)) {
    warn(file, "named ." + extension + ", but this is " + kind_words(kind));
  }
  switch (kind) {
    case FileKind::kData:
      return describe_data(file);
    case FileKind::kMemo:
      return describe_memo(file);
    case FileKind::kIndex:
      return describe_index(file);
    case FileKind::kOldIndex:
      return fail(file,
                  "this is an index file of an older format, which the engine does not "
                  "read: create the index anew from its table");
    default:
      // An unknown kind keeps its own words; other kinds are named, with a hint toward tarvex
      // import for text.
      return fail(
          file,
          kind_words(kind) == kind_words(FileKind::kUnknown)
              ? kind_words(kind) + "; check that the right file was named"
              : "not a DBF table, DBT memo file or IX3 index: this is " + kind_words(kind) +
                    (kind == FileKind::kText ? "; to make a table from CSV text use tarvex import"
                                             : ""));
  }
}

}  // namespace

int run_info(const CommandLine& command_line) {
  const std::string& file = command_line.operands[0];
  // Without --json every line is printed as it is found.
  if (!command_line.has("--json")) return describe(file);
  JsonObject json;
  json.text("file", file);
  std::vector<std::string> problems;
  // Output and problem messages are routed into the object only while describe runs; both are
  // reset before printing, so later calls print text again.
  json_report = &json;
  keep_problems(&problems);
  const int result = describe(file);
  keep_problems(nullptr);
  json_report = nullptr;
  // sound is true only when describe returned kExitOk; problems holds every message kept during
  // it, warnings included when keep_problems gathers them.
  json.boolean("sound", result == kExitOk).add("problems", json_strings(problems));
  std::printf("%s\n", json.str().c_str());
  return result;
}

}  // namespace tarvex_cli
