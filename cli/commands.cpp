/*
 * Holds the table of tarvex subcommands and the parsing of their arguments. commands() builds a
 * static list once. In it each entry gives a name, a one-line summary, the help text, the options
 * that take a value, the required options, the flags, the least number of operands and the
 * handler. set, delete, undelete and recover add a final true, which lets them take operands past
 * that number. find_command looks an entry up by name. parse_command_line checks a command's
 * arguments against its entry, filling a CommandLine with operands, flags and option values, and
 * returns an error message, or an empty string when the line is accepted.
 */
#include "commands.h"

#include <algorithm>

#include "selection.h"

namespace tarvex_cli {
namespace {

// The selection options of dump and count (selection.h), for their help.
#define TARVEX_SELECTION_HELP                                                        \
  "Choosing records (applied in this order):\n"                                      \
  "  --index FILE.ix3  walk this index's keys (through the B-tree) instead of\n"     \
  "                    the file; records without a key are not shown\n"              \
  "  --key VALUE       only the records whose key is VALUE (looked up in the\n"      \
  "                    tree, not a scan); needs --index\n"                           \
  "  --from VALUE      start at the first key not before VALUE; needs --index\n"     \
  "  --to VALUE        stop after the last key not after VALUE; needs --index\n"     \
  "                    (VALUE: when the key expression names one field, a\n"         \
  "                    value of that field: a number, a date YYYY-MM-DD, or\n"       \
  "                    text; otherwise the key's text. Text is padded with\n"        \
  "                    blanks, so --from SM finds SMITH.)\n"                         \
  "  --deleted WHICH   include, exclude or only the deleted records\n"               \
  "  --where COND      only records for which the condition holds:\n"                \
  "                      FIELD op LITERAL   op: = <> != < <= > >=\n"                 \
  "                      FIELD [NOT] LIKE 'pattern'   % any run, _ one character\n"  \
  "                      IS DELETED, IS NOT DELETED\n"                               \
  "                      NOT, AND, OR, parentheses (NOT binds tightest, OR least)\n" \
  "                    Literals: 'text' (double a quote inside), numbers, TRUE,\n"   \
  "                    FALSE, dates as 'YYYY-MM-DD'. Values compare by type:\n"      \
  "                    numbers as numbers, dates and date-times in time\n"           \
  "                    order, logicals as true/false, text (UTF-8) without\n"        \
  "                    trailing blanks, byte by byte. A null value (a blank\n"       \
  "                    number, date or logical) matches no comparison.\n"            \
  "                    Keywords and field names in any case.\n"                      \
  "  --offset N        skip the first N records chosen\n"                            \
  "  --limit N         stop after N records\n"                                       \
  "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"      \
  "                    (default 0: fail at once)\n"                                  \
  "  --encoding NAME   read text (and write keys and conditions) in this\n"          \
  "                    code page instead of the table's own\n"

// Exact, case-sensitive search, so "--JSON" is not the flag "--json"; parse_command_line uses it
// for both the flag and the value-option lists of an entry.
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The list is taken by value, so each command gets its own copy: its extra options first, then
// every option of selection_options(). dump and count pass an empty list; export adds --sqlite and
// --table before the selection options.
std::vector<std::string> with_selection(std::vector<std::string> options) {
  options.insert(options.end(), selection_options().begin(), selection_options().end());
  return options;
}

// Only picks the wording of the missing-value error in parse_command_line: "--data needs a file
// name" for these options, "--wait needs a value" for any other.
bool names_a_file(const std::string& option) {
  return listed({"--index", "--data", "--into", "--sqlite", "--schema"}, option);
}

}  // namespace

// A function-local static, so the list is built on the first call only, and C++11 makes that first
// initialization happen once even with several threads. The returned reference, and the pointers
// find_command hands out into it, stay valid for the rest of the program.
const std::vector<Command>& commands() {
  // The help of dump, count and export gets the selection options by string-literal concatenation
  // of TARVEX_SELECTION_HELP. The check entry's "first 20 faults" is the kFaultsShown limit of
  // check_command.cpp. The required-option lists make parse_command_line refuse reindex and index
  // without --data, index also without --key, export without --sqlite and import without --into.
  // set, delete and undelete need two operands (the file and a record number), the others one.
  static const std::vector<Command> kCommands = {
      {"info",
       "describe the header of a data (.dbf), memo (.dbt) or index (.ix3) file",
       "usage: tarvex info FILE [--json]\n"
       "\n"
       "Describes the header of FILE in plain words. The kind of file is told\n"
       "from its first bytes (the extension decides only for a header too\n"
       "damaged to tell); a file of no kind is named as such.\n"
       "  data file:  version byte, last update, record count, header and record\n"
       "              length, code page (from a .cpg beside the table, the\n"
       "              language driver id in header byte 29, or the default),\n"
       "              memo file, the index files beside it whose key fits the\n"
       "              table, and every field with its type, width, decimals\n"
       "              and offset in the record, its name as stored and read\n"
       "              through the code page. Of a table the engine refuses, what\n"
       "              the header still says, and the problem in plain words\n"
       "  memo file:  block size, head of the free chain, base name, file size,\n"
       "              and the free chain walked to the end of the file\n"
       "  index file: key expression, key length, sort id, flags, node size, keys\n"
       "              per node, key count, root node, free list, key parts; of an\n"
       "              index the engine refuses, what the header still says and\n"
       "              the problem in plain words\n"
       "Sizes that disagree with the file are reported as damage.\n"
       "\n"
       "  --json  one JSON object instead: \"file\", \"kind\" (data, memo or\n"
       "          index), the lines above as members named with _ for spaces,\n"
       "          numbers as numbers (data: version_byte, last_update as\n"
       "          \"YYYY-MM-DD\" or null, records, header_length, record_length,\n"
       "          file_size, code_page as {name, source, language_driver_id},\n"
       "          memo_file, indexes as [{file, key}], fields as [{name, type,\n"
       "          width, decimals, offset}], bytes_after_fields when some,\n"
       "          problem; memo: block_size,\n"
       "          next_free_block, base_name, file_size, free_chain; index:\n"
       "          key_expression, key_length, sort_id, flags, collate_table,\n"
       "          node_size, keys, root_node, free_list (0: empty), next_node,\n"
       "          key_parts, file_size), then \"sound\" (true when the exit\n"
       "          status is 0) and \"problems\" (the messages also written to\n"
       "          standard error). Members the file could not give are absent.\n"
       "Strings are UTF-8: field names decoded through the table's code page,\n"
       "other text as it is when it is UTF-8, each other byte as \\u00XX.\n"
       "\n"
       "Exit status: 0 described, 1 the file could not be read, is damaged or\n"
       "is not a table, memo file or index, 2 wrong command line.\n",
       {},
       {},
       {"--json"},
       1,
       run_info},
      {"dump",
       "print records of a table, in file order or in key order",
       "usage: tarvex dump FILE.dbf [--csv | --json] [--fields A,B,...] [--encoding NAME]\n"
       "                  [--upper-names] [SELECTION]\n"
       "\n"
       "Prints the records of FILE.dbf as UTF-8, deleted ones included unless\n"
       "--deleted says otherwise.\n"
       "  --fields A,B      only these fields, in this order (any case)\n"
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
       "  --upper-names     field names in upper case (default: as stored)\n" TARVEX_SELECTION_HELP
       "The code page is the one a .cpg file beside the table names, else the\n"
       "one of the language driver id (header byte 29), else ISO-8859-1. Bytes\n"
       "the code page does not map are shown as U+FFFD. Text and CSV show\n"
       "logicals as true/false, dates as YYYY-MM-DD, empty values as nothing.\n"
       "Without --csv the records are aligned text with the record number and a\n"
       "* for deleted records; control characters are shown as \\n, \\t, \\xHH.\n"
       "Memo fields show the memo's text when the table has a memo file\n"
       "(dBASE III and FoxPro memo files are read too). Character fields lose\n"
       "trailing blanks. The null flags field (type 0) is not shown.\n"
       "The table (and the index) are read under a shared lock.\n"
       "\n"
       "Exit status: 0 every chosen record and memo printed, 1 a file could not\n"
       "be read or locked, a record or memo is damaged, or a field, condition or\n"
       "key does not fit the table, 2 wrong command line.\n",
       with_selection({}),
       {},
       {"--csv", "--json", "--upper-names"},
       1,
       run_dump},
      {"count",
       "count the records of a table that a selection chooses",
       "usage: tarvex count FILE.dbf [SELECTION]\n"
       "\n"
       "Prints the number of records of FILE.dbf that the selection chooses,\n"
       "as one line with the number. Deleted records are not counted unless\n"
       "--deleted include or only is given.\n" TARVEX_SELECTION_HELP
       "The table (and the index) are read under a shared lock.\n"
       "\n"
       "Exit status: 0 counted, 1 a file could not be read or locked, or a\n"
       "field, condition or key does not fit the table, 2 wrong command line.\n",
       with_selection({}),
       {},
       {},
       1,
       run_count},
      {"check",
       "check an index's structure and that it matches its table",
       "usage: tarvex check FILE.ix3 [--data FILE.dbf] [--json] [--wait SECONDS]\n"
       "\n"
       "Runs the index checker (key order, key count, child links, depth, free\n"
       "list), then, with --data, compares the index with the table: the key\n"
       "expression must name fields of the table and the key parts lie in them,\n"
       "every active record must have its key, and every key must point at a\n"
       "record whose key it is. Keys of deleted records are allowed (the engine\n"
       "keeps them until the index is rebuilt). Both files are read under shared\n"
       "locks (--wait SECONDS waits that long for a lock held by another\n"
       "process). Without --data only the structure is checked, without a lock.\n"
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
       {"--data", "--wait"},
       {},
       {"--json"},
       1,
       run_check},
      {"reindex",
       "rebuild an index from its table",
       "usage: tarvex reindex FILE.ix3 --data FILE.dbf [--force] [--wait SECONDS]\n"
       "\n"
       "Rebuilds FILE.ix3 from the records of FILE.dbf with REINDEX_XB, keeping\n"
       "its key expression and sort order. A progress bar is drawn on standard\n"
       "error when it is a terminal. Both files are locked exclusively while\n"
       "the index is rebuilt; a file locked by another process fails at once\n"
       "unless --wait SECONDS lets the command wait for it that long.\n"
       "An index whose key expression or key parts do not fit FILE.dbf was made\n"
       "for another table: it is left alone unless --force is given.\n"
       "\n"
       "Exit status: 0 rebuilt, 1 failed or refused (nothing changed), 2 wrong\n"
       "command line.\n",
       {"--data", "--wait"},
       {"--data"},
       {"--force"},
       1,
       run_reindex},
      {"index",
       "make a new index over a table",
       "usage: tarvex index FILE.ix3 --data FILE.dbf --key EXPRESSION [--unique]\n"
       "                    [--sort ID] [--descending] [--wait SECONDS]\n"
       "\n"
       "Makes FILE.ix3 (it must not exist) with the key EXPRESSION over the\n"
       "fields of FILE.dbf and fills it from every record of the table (the\n"
       "index locked exclusively, the table shared), with a progress bar on a\n"
       "terminal. EXPRESSION is a field name, SUBSTR(FIELD,START,LENGTH),\n"
       "UPPER(...), or several joined with +; a key holds at most 64 bytes.\n"
       "Nothing is left behind when it fails.\n"
       "  --unique          every record must have a key of its own (default:\n"
       "                    equal keys allowed)\n"
       "  --sort ID         1 bytes as stored (default), 2 the collate table of\n"
       "                    the platform's code page, 3/4 signed/unsigned 16-bit\n"
       "                    and 5/6 signed/unsigned 32-bit integers\n"
       "  --descending      dump and count walk the index from its last key to\n"
       "                    its first (a mark in the key flags; the keys are\n"
       "                    stored in the same order, so other programs see an\n"
       "                    ascending index)\n"
       "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"
       "Prints the index's name, its table, the key and the numbers of keys and\n"
       "records.\n"
       "\n"
       "Exit status: 0 made, 1 failed (nothing made), 2 wrong command line.\n",
       {"--data", "--key", "--sort", "--wait"},
       {"--data", "--key"},
       {"--unique", "--descending"},
       1,
       run_index},
      {"set",
       "change fields of a record",
       "usage: tarvex set FILE.dbf RECNO FIELD=VALUE... [--index FILE.ix3]...\n"
       "                  [--wait SECONDS] [--encoding NAME]\n"
       "\n"
       "Writes the values into record RECNO of FILE.dbf, under exclusive locks.\n"
       "FIELD in any case; VALUE as the field's type reads text: text (UTF-8,\n"
       "written in the table's code page, padded with blanks), a number\n"
       "(right-aligned with the field's decimals), a date YYYY-MM-DD, a\n"
       "date-time YYYY-MM-DDTHH:MM:SS, a logical true/false/T/F/Y/N; an empty\n"
       "VALUE blanks the field (or makes it null). Memo fields are not\n"
       "written. A value that does not fit its field is refused, naming the\n"
       "field and why.\n"
       "  --index FILE.ix3  an index of the table to keep in step (repeat for\n"
       "                    each); the record and all keys change through\n"
       "                    UPDATE_XB together, or nothing changes. Indexes not\n"
       "                    named are not changed: rebuild them with reindex.\n"
       "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"
       "  --encoding NAME   write text in this code page instead of the table's\n"
       "                    own (a .cpg beside it, header byte 29, else ISO-8859-1)\n"
       "\n"
       "Exit status: 0 changed, 1 refused or failed (nothing changed), 2 wrong\n"
       "command line.\n",
       {"--index", "--wait", "--encoding"},
       {},
       {},
       2,
       run_set,
       true},
      {"delete",
       "mark records as deleted",
       "usage: tarvex delete FILE.dbf RECNO... [--index FILE.ix3]... [--wait SECONDS]\n"
       "\n"
       "Marks each record named as deleted (the * flag), under exclusive locks;\n"
       "tarvex pack removes deleted records for good. Every number is checked\n"
       "before the first change. Records already deleted are left as they are.\n"
       "  --index FILE.ix3  an index of the table to keep in step (repeat for\n"
       "                    each), through UPDATE_XB\n"
       "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"
       "Prints how many records changed and how many were already deleted.\n"
       "\n"
       "Exit status: 0 done, 1 refused or failed, 2 wrong command line.\n",
       {"--index", "--wait"},
       {},
       {},
       2,
       run_delete,
       true},
      {"undelete",
       "take the deleted mark off records",
       "usage: tarvex undelete FILE.dbf RECNO... [--index FILE.ix3]... [--wait SECONDS]\n"
       "\n"
       "Clears the deleted flag of each record named, under exclusive locks, as\n"
       "delete sets it; the options and output are those of delete.\n"
       "\n"
       "Exit status: 0 done, 1 refused or failed, 2 wrong command line.\n",
       {"--index", "--wait"},
       {},
       {},
       2,
       run_undelete,
       true},
      {"schema",
       "print a table's fields, or CREATE TABLE for SQLite or PostgreSQL",
       "usage: tarvex schema FILE.dbf [--sql sqlite|postgres] [--table NAME]\n"
       "                     [--wait SECONDS]\n"
       "\n"
       "Without --sql: one line per field with its name, type letter and name,\n"
       "width, decimals, and the column types export and --sql use.\n"
       "  --sql DIALECT     print CREATE TABLE for sqlite or postgres instead;\n"
       "                    every name in double quotes (a \" inside doubled)\n"
       "  --table NAME      the SQL table's name (default: the file name without\n"
       "                    its extension)\n"
       "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"
       "  --encoding NAME   read the field names in this code page\n"
       "Types: C text / varchar(W); N without decimals INTEGER, with decimals\n"
       "NUMERIC / numeric(W,D); F REAL / double precision; D TEXT (YYYY-MM-DD) /\n"
       "date; L INTEGER (1, 0) / boolean; M, V TEXT / text; I, + INTEGER /\n"
       "integer; Y NUMERIC / numeric(19,4); T TEXT / timestamp; B (8 bytes) REAL\n"
       "/ double precision; others BLOB / bytea. The null flags field (type 0)\n"
       "is not a column. Names are shown as the table stores them, in UTF-8.\n"
       "\n"
       "Exit status: 0 printed, 1 the table could not be read, 2 wrong command\n"
       "line.\n",
       {"--sql", "--table", "--wait", "--encoding"},
       {},
       {},
       1,
       run_schema},
      {"export",
       "copy the records of a table into an SQLite database",
       "usage: tarvex export FILE.dbf --sqlite OUT.db [--table NAME] [--fields A,B,...]\n"
       "                     [SELECTION]\n"
       "\n"
       "Makes table NAME (default: the file name without its extension) in the\n"
       "SQLite database OUT.db (made when missing) with the columns of tarvex\n"
       "schema --sql sqlite, and copies the chosen records into it in one\n"
       "transaction, each value bound as a parameter, with a progress bar on a\n"
       "terminal. Deleted records are left out unless --deleted says otherwise;\n"
       "the selection options are those of dump (tarvex dump --help).\n"
       "Values are those of dump --json: text and memos decoded from the\n"
       "table's code page into UTF-8 (--encoding NAME overrides), numbers as\n"
       "numbers (decimals go into a NUMERIC column, where SQLite keeps 15\n"
       "significant digits), dates and date-times as ISO 8601 text, logicals 1\n"
       "or 0, empty values NULL, binary values as blobs; the null flags field\n"
       "is left out. A table NAME that exists already is refused. On any\n"
       "failure the database is left as it was (a database file this command\n"
       "made is removed). Prints how many records were copied.\n"
       "\n"
       "Exit status: 0 copied, 1 failed (the database unchanged), 2 wrong\n"
       "command line.\n",
       with_selection({"--sqlite", "--table"}),
       {"--sqlite"},
       {},
       1,
       run_export},
      {"import",
       "make a table from a CSV file, or append CSV rows to a table",
       "usage: tarvex import FILE.csv --into FILE.dbf [--types NAME=TYPE,...]\n"
       "                    [--schema TYPES.txt]\n"
       "       tarvex import FILE.csv --into FILE.dbf --append [--index FILE.ix3]...\n"
       "                    [--encoding NAME] [--wait SECONDS]\n"
       "\n"
       "Without --append, creates FILE.dbf (it must not exist) with one field per\n"
       "column of the CSV header row and adds one record per row. A column\n"
       "without a type is a character field as wide as its longest value (1 to\n"
       "254 bytes), its bytes stored as they are. Column names become field\n"
       "names: upper case, letters, digits and _, at most 10 characters, made\n"
       "unique; renamed columns are listed once the table is made.\n"
       "  --types NAME=TYPE,...  the type of the columns named (any case): C20\n"
       "                    (text), N12.2 (number, width and decimals), F10.3,\n"
       "                    D (date, YYYY-MM-DD in the CSV), L (TRUE/FALSE,\n"
       "                    T/F, Y/N); values are written as the type stores\n"
       "                    them, text from UTF-8 into the table's code page\n"
       "  --schema TYPES.txt  the same, one \"NAME TYPE\" a line (# starts a\n"
       "                    comment)\n"
       "With --append, adds the rows to the existing FILE.dbf under exclusive\n"
       "locks: each column fills the field of its name (any case); fields no\n"
       "column names are left blank; values are written as the field's type\n"
       "stores them, text in the table's code page (--encoding NAME names\n"
       "another).\n"
       "  --index FILE.ix3  an index of the table to keep in step (repeat for\n"
       "                    each): each row is added with INSERT_XB, the record\n"
       "                    and all its keys or nothing of it\n"
       "  --wait SECONDS    wait up to SECONDS for a lock held by another process\n"
       "A first column named \"deleted\" holding only * or nothing (as dump --csv\n"
       "writes it) marks deleted records instead. The CSV is RFC 4180: quoted\n"
       "fields may hold commas, quotes and line breaks; lines may end in CRLF or\n"
       "LF. Every row is checked before anything is written: a value that does\n"
       "not fit is reported with its line and field and nothing is made or\n"
       "added. A new table is deleted again when adding a record fails; when\n"
       "--append fails on a row (a key a unique index has already), the rows\n"
       "before it stay and the message says how many. A progress bar is drawn\n"
       "on standard error when it is a terminal.\n"
       "\n"
       "Exit status: 0 imported, 1 failed, 2 wrong command line.\n",
       {"--into", "--types", "--schema", "--index", "--encoding", "--wait"},
       {"--into"},
       {"--append"},
       1,
       run_import},
      {"pack",
       "remove the deleted records of a table",
       "usage: tarvex pack FILE.dbf [--wait SECONDS]\n"
       "\n"
       "Removes every deleted record and closes up the rest in place, under an\n"
       "exclusive lock, with a progress bar on a terminal. Record numbers\n"
       "change, so the table's index files must be rebuilt afterwards (tarvex\n"
       "reindex). Memos of removed records stay in the memo file. A table with\n"
       "no deleted record is left as it is, byte for byte (only read, under a\n"
       "shared lock). --wait SECONDS waits that long for a lock held by another\n"
       "process (default: fail at once).\n"
       "\n"
       "Exit status: 0 packed (or nothing to pack), 1 failed, 2 wrong command\n"
       "line.\n",
       {"--wait"},
       {},
       {},
       1,
       run_pack},
      {"recover",
       "repair a table and its indexes after a process writing them died",
       "usage: tarvex recover FILE.dbf [INDEX.ix3 ...] [--wait SECONDS]\n"
       "\n"
       "A process that dies while it writes a table leaves the \"not closed\n"
       "cleanly\" mark in its files. Opening FILE.dbf for writing repairs the\n"
       "table: the rows its writer added after the last header write are\n"
       "counted, an interrupted pack is finished, and the memo file's free\n"
       "space is worked out again from the memos the records name. Each index\n"
       "named is then rebuilt from the table (REINDEX_XB) under exclusive\n"
       "locks. Says what it found and did. A table still open in a live\n"
       "process is not touched. --wait SECONDS waits that long for the lock of\n"
       "an index that another process holds.\n"
       "\n"
       "Exit status: 0 the table and the indexes named are sound, 1 a repair\n"
       "failed, 2 wrong command line.\n",
       {"--wait"},
       {},
       {},
       1,
       run_recover,
       true},
  };
  // Handed out by reference; callers never get a copy of the table.
  return kCommands;
}

// Linear scan in table order with an exact, case-sensitive match on the name; nullptr for an
// unknown name, so the caller must check before using the entry.
const Command* find_command(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Adds to `line` without clearing it, reading the arguments left to right. Returns an empty string
// when the line is accepted. Otherwise it returns the message of the first problem found, and
// `line` keeps whatever was parsed before that point.
std::string parse_command_line(const Command& command, const std::vector<std::string>& args,
                               CommandLine* line) {
  // The index also moves inside the loop, at the value option that takes its value from the next
  // argument, so that value is not read again as an operand.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help or -h may come anywhere. Parsing goes on, so an unknown option after it is still
    // reported, but the required-option and operand checks below are skipped.
    if (arg == "--help" || arg == "-h") {
      line->help = true;
      continue;
    }
    // Anything not starting with two dashes is an operand, including "-", "-x" and negative
    // numbers such as "-5". A bare "--" is taken as an option named "--" and refused below as
    // unknown.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      line->operands.push_back(arg);
      continue;
    }
    // Only the first '=' splits the argument. "--table=a=b" gives the option "--table" with the
    // value "a=b"; without '=', npos makes substr take the whole argument as the option name.
    const size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    // A flag is accepted only without '='. For check, "--json=1" is not a flag and, not being a
    // value option, falls through to "unknown option --json=1".
    if (listed(command.flags, option) && equals == std::string::npos) {
      line->flags.insert(option);
    } else if (listed(command.value_options, option)) {
      if (equals != std::string::npos) {
        // "--data=" records an empty value; the required-option check below treats it as missing.
        line->values[option] = arg.substr(equals + 1);
        line->lists[option].push_back(line->values[option]);
      } else if (i + 1 < args.size()) {
        line->values[option] = args[++i];
        line->lists[option].push_back(line->values[option]);
      } else {
        // The option is the last argument with no '=' and nothing after it.
        return option + (names_a_file(option) ? " needs a file name" : " needs a value");
      }
    } else {
      // Reached by options this command does not list and by flags written with '='.
      return "unknown option " + arg;
    }
  }
  // A help request returns here, so "tarvex check --help" is accepted without a file name or
  // required options.
  if (line->help) return {};
  // Checked in the entry's order; only the first missing option is reported. Emptiness is the
  // test, so an option given an empty value counts as absent.
  for (const std::string& option : command.required_options) {
    if (line->value(option).empty()) return option + " is required";
  }
  const size_t operands = line->operands.size();
  // Too few operands, or more than operand_count for a command without more_operands. With no
  // operand at all the message is "a file name is missing"; otherwise the last operand is named,
  // e.g. "tarvex check a.ix3 b.ix3" gives "unexpected argument b.ix3".
  if (operands < command.operand_count ||
      (operands > command.operand_count && !command.more_operands)) {
    return line->operands.empty() ? "a file name is missing"
                                  : "unexpected argument " + line->operands.back();
  }
  // Empty string: the line is accepted.
  return {};
}

}  // namespace tarvex_cli
