#include "commands.h"

#include <algorithm>

namespace tarvex_cli {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"info",
       "describe the header of a data (.dbf), memo (.dbt) or index (.ix3) file",
       "usage: tarvex info FILE [--json]\n"
       "\n"
       "Describes the header of FILE in plain words. The kind of file is told\n"
       "from its first bytes (the extension decides only for a header too\n"
       "damaged to tell); a file of no kind is named as such.\n"
       "  data file:  version byte, last update, record count, header and record\n"
       "              length, memo file, and every field with its type, width,\n"
       "              decimals and offset in the record\n"
       "  memo file:  block size, head of the free chain, base name, file size,\n"
       "              and the free chain walked to the end of the file\n"
       "  index file: key expression, key length, sort id, flags, node size, keys\n"
       "              per node, key count, root node, free list, key parts\n"
       "Sizes that disagree with the file are reported as damage.\n"
       "\n"
       "  --json  one JSON object instead: \"file\", \"kind\" (data, memo or\n"
       "          index), the lines above as members named with _ for spaces,\n"
       "          numbers as numbers (data: version_byte, last_update as\n"
       "          \"YYYY-MM-DD\" or null, records, header_length, record_length,\n"
       "          file_size, memo_file, fields as [{name, type, width, decimals,\n"
       "          offset}], bytes_after_fields when some; memo: block_size,\n"
       "          next_free_block, base_name, file_size, free_chain; index:\n"
       "          key_expression, key_length, sort_id, flags, collate_table,\n"
       "          node_size, keys, root_node, free_list (0: empty), next_node,\n"
       "          key_parts, file_size), then \"sound\" (true when the exit\n"
       "          status is 0) and \"problems\" (the messages also written to\n"
       "          standard error). Members the file could not give are absent.\n"
       "Strings hold the file's bytes read as Latin-1.\n"
       "\n"
       "Exit status: 0 described, 1 the file could not be read, is damaged or\n"
       "is not a table, memo file or index, 2 wrong command line.\n",
       {},
       {},
       {"--json"},
       1,
       run_info},
      {"dump",
       "print the records of a table, in file order or in key order",
       "usage: tarvex dump FILE.dbf [--index FILE.ix3] [--csv | --json] [--encoding NAME]\n"
       "                  [--upper-names]\n"
       "\n"
       "Prints every record of FILE.dbf, deleted ones included, as UTF-8.\n"
       "  --index FILE.ix3  in the order of this index's keys (records without\n"
       "                    a key are not shown); default: file order\n"
       "  --csv             RFC 4180 comma-separated values: a header row, then\n"
       "                    one row per record; the first column, \"deleted\",\n"
       "                    holds * for a deleted record\n"
       "  --json            JSON Lines: one object per record, {\"record\": N,\n"
       "                    \"deleted\": true|false, \"fields\": {NAME: value}},\n"
       "                    values typed: numbers as numbers (a decimal with\n"
       "                    more than 15 significant digits, which a double\n"
       "                    would round, as a string of its exact digits),\n"
       "                    dates and date-times as ISO 8601 strings, logicals\n"
       "                    as true/false, empty values as null, memos as text\n"
       "  --encoding NAME   read text in this code page (an iconv name such as\n"
       "                    CP1252 or UTF-8) instead of the table's own\n"
       "  --upper-names     field names in upper case (default: as stored)\n"
       "The code page is the one a .cpg file beside the table names, else the\n"
       "one of the language driver id (header byte 29), else ISO-8859-1. Bytes\n"
       "the code page does not map are shown as U+FFFD. Text and CSV show\n"
       "logicals as true/false, dates as YYYY-MM-DD, empty values as nothing.\n"
       "Without --csv the records are aligned text with the record number and a\n"
       "* for deleted records; control characters are shown as \\n, \\t, \\xHH.\n"
       "Memo fields show the memo's text when the table has a memo file\n"
       "(dBASE III and FoxPro memo files are read too). Character fields lose\n"
       "trailing blanks. The null flags field (type 0) is not shown.\n"
       "The table is read under a shared lock.\n"
       "\n"
       "Exit status: 0 every record and memo printed, 1 a file could not be\n"
       "read or a record or memo is damaged, 2 wrong command line.\n",
       {"--index", "--encoding"},
       {},
       {"--csv", "--json", "--upper-names"},
       1,
       run_dump},
      {"check",
       "check an index's structure and that it matches its table",
       "usage: tarvex check FILE.ix3 [--data FILE.dbf] [--json]\n"
       "\n"
       "Runs the index checker (key order, key count, child links, depth, free\n"
       "list), then, with --data, compares the index with the table: the key\n"
       "expression must name fields of the table and the key parts lie in them,\n"
       "every active record must have its key, and every key must point at a\n"
       "record whose key it is. Keys of deleted records are allowed (the engine\n"
       "keeps them until the index is rebuilt). Both files are read under shared\n"
       "locks. Without --data only the structure is checked, without a lock.\n"
       "The first 20 faults are listed; a line below them counts the rest. An\n"
       "index or table left by a process that died says so, with the tarvex\n"
       "recover command that repairs it.\n"
       "  --json  one JSON object instead: \"index\", \"data\", \"structure\"\n"
       "          (sound or damaged, with \"structure_report\" when damaged),\n"
       "          node_size, keys, records, active, deleted, fault_count,\n"
       "          \"faults\" (the first 20), \"sound\" (true when the exit status\n"
       "          is 0) and \"problems\" (the messages also written to standard\n"
       "          error). Members the files could not give are absent.\n"
       "\n"
       "Exit status: 0 the index is sound, 1 it is damaged, does not belong to\n"
       "or match the table, or a file could not be read (or is not an index),\n"
       "2 wrong command line.\n",
       {"--data"},
       {},
       {"--json"},
       1,
       run_check},
      {"reindex",
       "rebuild an index from its table",
       "usage: tarvex reindex FILE.ix3 --data FILE.dbf [--force]\n"
       "\n"
       "Rebuilds FILE.ix3 from the records of FILE.dbf with REINDEX_XB, keeping\n"
       "its key expression and sort order. A progress bar is drawn on standard\n"
       "error when it is a terminal. Both files are locked exclusively while\n"
       "the index is rebuilt; a file locked by another process fails at once.\n"
       "An index whose key expression or key parts do not fit FILE.dbf was made\n"
       "for another table: it is left alone unless --force is given.\n"
       "\n"
       "Exit status: 0 rebuilt, 1 failed or refused (nothing changed), 2 wrong\n"
       "command line.\n",
       {"--data"},
       {"--data"},
       {"--force"},
       1,
       run_reindex},
      {"import",
       "make a new table from a CSV file",
       "usage: tarvex import FILE.csv --into FILE.dbf\n"
       "\n"
       "Creates FILE.dbf (it must not exist) with one character field per\n"
       "column of the CSV header row, each as wide as the column's longest\n"
       "value (1 to 254 bytes), and adds one record per row. Column names\n"
       "become field names: upper case, letters, digits and _, at most 10\n"
       "characters, made unique. A first column named \"deleted\" holding only\n"
       "* or nothing (as dump --csv writes it) marks deleted records instead.\n"
       "The CSV is RFC 4180: quoted fields may hold commas, quotes and line\n"
       "breaks; lines may end in CRLF or LF. Bytes are stored as they are.\n"
       "Nothing is left behind when the import fails. Renamed columns are\n"
       "listed once the table is made; a progress bar is drawn on standard\n"
       "error when it is a terminal.\n"
       "\n"
       "Exit status: 0 imported, 1 failed, 2 wrong command line.\n",
       {"--into"},
       {"--into"},
       {},
       1,
       run_import},
      {"pack",
       "remove the deleted records of a table",
       "usage: tarvex pack FILE.dbf\n"
       "\n"
       "Removes every deleted record and closes up the rest in place, under an\n"
       "exclusive lock, with a progress bar on a terminal. Record numbers\n"
       "change, so the table's index files must be rebuilt afterwards (tarvex\n"
       "reindex). Memos of removed records stay in the memo file.\n"
       "\n"
       "Exit status: 0 packed (or nothing to pack), 1 failed, 2 wrong command\n"
       "line.\n",
       {},
       {},
       {},
       1,
       run_pack},
      {"recover",
       "repair a table and its indexes after a process writing them died",
       "usage: tarvex recover FILE.dbf [INDEX.ix3 ...]\n"
       "\n"
       "A process that dies while it writes a table leaves the \"not closed\n"
       "cleanly\" mark in its files. Opening FILE.dbf for writing repairs the\n"
       "table: the rows its writer added after the last header write are\n"
       "counted, an interrupted pack is finished, and the memo file's free\n"
       "space is worked out again from the memos the records name. Each index\n"
       "named is then rebuilt from the table (REINDEX_XB) under exclusive\n"
       "locks. Says what it found and did. A table still open in a live\n"
       "process is not touched.\n"
       "\n"
       "Exit status: 0 the table and the indexes named are sound, 1 a repair\n"
       "failed, 2 wrong command line.\n",
       {},
       {},
       {},
       1,
       run_recover,
       true},
  };
  return kCommands;
}

const Command* find_command(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string parse_command_line(const Command& command, const std::vector<std::string>& args,
                               CommandLine* line) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line->help = true;
      continue;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      line->operands.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    if (listed(command.flags, option) && equals == std::string::npos) {
      line->flags.insert(option);
    } else if (listed(command.value_options, option)) {
      if (equals != std::string::npos) {
        line->values[option] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        line->values[option] = args[++i];
      } else {
        return option + " needs a file name";
      }
    } else {
      return "unknown option " + arg;
    }
  }
  if (line->help) return {};
  for (const std::string& option : command.required_options) {
    if (line->value(option).empty()) return option + " is required";
  }
  const size_t operands = line->operands.size();
  if (operands < command.operand_count ||
      (operands > command.operand_count && !command.more_operands)) {
    return line->operands.empty() ? "a file name is missing"
                                  : "unexpected argument " + line->operands.back();
  }
  return {};
}

}  // namespace tarvex_cli
