// Independent DBF tools agree with the engine, both ways: tables the engine
// writes are read by python3-dbfread, python3-dbf and shapelib's dbfdump with
// the same fields and values; tables python3-dbf and shapelib's dbfcreate /
// dbfadd write are read by the engine with the same values. A test is
// skipped only when its tool is not installed.
//
// Values are compared in a canonical text form: spaces and NULs trimmed at
// both ends, numbers with their decimals, dates as YYYYMMDD.
#include "support/peer_tools.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data_fixture.h"

namespace tarvex::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // sees Debian's Python packages

// Prints one "F name type length decimals" line per field, then one line per record: "R", the
// flag, and the values joined by '|'. dbfread walks table.records and then table.deleted, so it
// lists active rows before deleted ones. dbf walks the table in file order. With raw=True dbfread
// returns bytes, so its values go through the latin-1 decode and strip rather than the number
// formatting.
const char* kReaderScript = R"PY(
import sys, datetime
tool, path = sys.argv[1], sys.argv[2]

def canon(value, decimals):
    if value is None:
        return ''
    if isinstance(value, bytes):
        value = value.decode('latin-1')
    if isinstance(value, datetime.date):
        return value.strftime('%Y%m%d')
    if isinstance(value, bool):
        return 'T' if value else 'F'
    if isinstance(value, (int, float)):
        return '%.*f' % (decimals, value)
    return str(value).strip(' \0')

if tool == 'dbfread':
    import dbfread
    table = dbfread.DBF(path, raw=True, load=True, encoding='latin-1')
    for f in table.fields:
        print('F %s %s %d %d' % (f.name, f.type, f.length, f.decimal_count))
    for flag, rows in ((' ', table.records), ('*', table.deleted)):
        for row in rows:
            print('R' + flag + '|'.join(canon(v, 0) for v in row.values()))
else:
    import dbf
    table = dbf.Table(path, codepage='cp1252')
    table.open(dbf.READ_ONLY)
    info = [table.field_info(n) for n in table.field_names]
    for name, (kind, length, decimals, _) in zip(table.field_names, info):
        print('F %s %s %d %d' % (name.upper(), chr(kind), length, decimals))
    for row in table:
        flag = '*' if dbf.is_deleted(row) else ' '
        values = [canon(row[n], i[2]) for n, i in zip(table.field_names, info)]
        print('R' + flag + '|'.join(values))
    table.close()
)PY";

// Writes a dBase III table with a 12-wide name, two numeric fields and a date, then appends three
// rows and marks the second deleted. Gadget's date is None, so EngineReadsWhatPythonDbfWrites
// expects an empty last value for that row.
const char* kWriterScript = R"PY(
import sys, datetime, dbf
table = dbf.Table(sys.argv[1], 'name C(12); qty N(5,0); price N(9,3); born D', dbf_type='db3')
table.open(dbf.READ_WRITE)
table.append(('Widget', 12, 3.5, datetime.date(1999, 12, 31)))
table.append(('Gadget', -4, 0.125, None))
table.append(('Sprocket', 0, 1234.5, datetime.date(2024, 2, 29)))
dbf.delete(table[1])
table.close()
)PY";

// Runs a shell command; its standard output goes to *out.
int run(const std::string& command, std::string* out) {
  // Mode "r" captures only standard output, so tool errors on stderr never reach *out. A popen
  // failure returns -1.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t got;
  out->clear();
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, got);
  // pclose returns the child's wait status, so callers see 0 only when the command exited with
  // code 0.
  return pclose(pipe);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string trim(const std::string& text) {
  // Building the set with std::string(" \0", 2) keeps the NUL, which a bare " \0" literal would
  // drop. Trailing and leading NULs and spaces both go: for example "ab\0\0\0\0\0\0" becomes "ab",
  // and a field of only NULs becomes "".
  size_t begin = text.find_first_not_of(std::string(" \0", 2));
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(std::string(" \0", 2));
  return text.substr(begin, end - begin + 1);
}

// A table as the tests know it: fields and records (flag + field texts).
struct Table {
  std::vector<FieldSpec> fields;
  std::vector<std::pair<char, std::vector<std::string>>> rows;

  // Builds the raw record: the flag byte, then each value cut or space-padded to its field width.
  // Numeric fields are right-aligned from their trimmed text, so "12.50" in width 8 becomes "
  // 12.50".
  std::string record(size_t i) const {
    std::string bytes(1, rows[i].first);
    for (size_t f = 0; f < fields.size(); ++f) {
      std::string value = rows[i].second[f];
      value.resize(fields[f].width, ' ');
      if (fields[f].type == 'N') {  // right-aligned
        std::string text = trim(rows[i].second[f]);
        value = std::string(fields[f].width - text.size(), ' ') + text;
      }
      bytes += value;
    }
    return bytes;
  }
  // Gives the same shape the reader script prints, for example "R Alice|12.50|19900102" or
  // "R*Dave|0.00|20200202".
  std::string canonical_row(size_t i) const {
    std::string line = std::string("R") + rows[i].first;
    for (size_t f = 0; f < fields.size(); ++f) line += (f ? "|" : "") + trim(rows[i].second[f]);
    return line;
  }
  std::vector<std::string> field_lines() const {
    std::vector<std::string> lines;
    for (const FieldSpec& f : fields) {
      lines.push_back("F " + f.name + " " + f.type + " " + std::to_string(f.width) + " " +
                      std::to_string(f.decimals));
    }
    return lines;
  }
  // Rows in file order, or the active ones first and the deleted ones after.
  std::vector<std::string> row_lines(bool deleted_last) const {
    std::vector<std::string> lines;
    // With deleted_last false, only the ' ' pass emits, and the condition then takes every row
    // whatever its flag, giving file order. With deleted_last true, the first pass takes active
    // rows and the second deleted ones. For example, flags ' ','*',' ' give rows 1,3,2.
    for (char pass : {' ', '*'}) {
      for (size_t i = 0; i < rows.size(); ++i) {
        bool deleted = rows[i].first == '*';
        if (!deleted_last ? pass == ' ' : deleted == (pass == '*'))
          lines.push_back(canonical_row(i));
      }
    }
    return lines;
  }
};

class PeerToolsTest : public DataTest {
 protected:
  // Writes `table` with the engine and closes it.
  std::string write_with_engine(const std::string& name, const Table& table) {
    // EXPECT rather than ASSERT lets a failed create or add still return the path, so the tool
    // checks still run and report.
    auto fields = make_fields(table.fields);
    std::string file = path(name);
    int32_t handle = 0;
    EXPECT_EQ(0, create(file, fields));
    EXPECT_EQ(0, open(file, &handle));
    for (size_t i = 0; i < table.rows.size(); ++i) EXPECT_EQ(0, add(handle, table.record(i)));
    EXPECT_EQ(0, close(handle));
    return file;
  }

  std::vector<std::string> python_read(const char* tool, const std::string& file) {
    // The script is rewritten at the same fixture path on each call, and the tool's output is
    // appended to the failure message.
    std::string script = path("read.py");
    std::ofstream(script) << kReaderScript;
    std::string out;
    EXPECT_EQ(0, run(std::string(kPython) + " " + script + " " + tool + " " + file, &out)) << out;
    return lines_of(out);
  }

  // dbfdump -h -r -m, in the canonical form (rows in file order).
  std::vector<std::string> dbfdump_read(const std::string& file, const Table& table) {
    std::string out;
    EXPECT_EQ(0, run("dbfdump -h -r -m " + file, &out));
    std::vector<std::string> lines;
    std::string row;
    bool in_row = false;
    // Emits the pending row with the given flag at most once; in_row is cleared so a later Record:
    // line or the final flush does not emit it again.
    auto flush_row = [&](char flag) {
      if (in_row) lines.push_back(std::string("R") + flag + row);
      in_row = false;
    };
    size_t field = 0;
    for (const std::string& line : lines_of(out)) {
      // A field line yields the name between the backtick and the quote, the letter after "Type=",
      // and the numbers after "Width=" and "Decimals=".
      if (line.rfind("Field ", 0) == 0) {
        std::string title = line.substr(line.find('`') + 1);
        title = title.substr(0, title.find('\''));
        size_t width = line.find("Width=");
        size_t decimals = line.find("Decimals=");
        lines.push_back("F " + title + " " + line.substr(line.find("Type=") + 5, 1) + " " +
                        std::to_string(std::stoi(line.substr(width + 6))) + " " +
                        std::to_string(std::stoi(line.substr(decimals + 9))));
      } else if (line.rfind("Record:", 0) == 0) {
        flush_row(' ');
        in_row = true;
        row.clear();
        field = 0;
      } else if (line == "(DELETED)") {
        flush_row('*');
      } else if (in_row && field < table.fields.size() &&
                 line.rfind(table.fields[field].name + ":", 0) == 0) {
        row += (field ? "|" : "") + trim(line.substr(table.fields[field].name.size() + 1));
        ++field;
      }
    }
    // Emits the last row when it was not already flushed as deleted.
    flush_row(' ');
    return lines;
  }

  void expect_tools_agree(const std::string& file, const Table& table) {
    std::vector<std::string> fields = table.field_lines();
    auto with = [&](std::vector<std::string> rows) {
      std::vector<std::string> all = fields;
      all.insert(all.end(), rows.begin(), rows.end());
      return all;
    };
    // dbfread reports deleted rows after active ones, so it is compared with deleted_last order.
    // dbf and dbfdump are compared in file order.
    if (python_can_import("dbfread")) {
      EXPECT_EQ(with(table.row_lines(true)), python_read("dbfread", file)) << "dbfread";
    }
    if (python_can_import("dbf")) {
      EXPECT_EQ(with(table.row_lines(false)), python_read("dbf", file)) << "dbf";
    }
    if (file_exists("/usr/bin/dbfdump")) {
      EXPECT_EQ(with(table.row_lines(false)), dbfdump_read(file, table)) << "dbfdump";
    }
  }

  // Skips only when none of the three tools is present; expect_tools_agree then checks whichever
  // ones are installed.
  void skip_without_tools() {
    if (!python_can_import("dbfread") && !python_can_import("dbf") &&
        !file_exists("/usr/bin/dbfdump")) {
      GTEST_SKIP() << "no DBF tool installed (python3-dbfread, python3-dbf, shapelib)";
    }
  }

  // Reads every record of `file` with the engine in the canonical form.
  std::vector<std::string> engine_read(const std::string& file, std::vector<std::string>* fields) {
    int32_t handle = 0;
    EXPECT_EQ(0, open(file, &handle));
    StatDataPack info = stat(handle);
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // offset, width
    // Field numbers are 1-based. Each descriptor gives the field's offset within the record and
    // its length, which are used to slice every record below. Lines are appended to *fields
    // without clearing it.
    for (int32_t k = 1; k <= info.field_count; ++k) {
      auto pack = make_pack<DescriptorPack>(GET_DESCRIPTOR_XB);
      pack.handle = handle;
      pack.field_number = k;
      EXPECT_EQ(0, call(pack));
      fields->push_back("F " + std::string(pack.descriptor.name) + " " + pack.descriptor.type +
                        " " + std::to_string(pack.descriptor.length) + " " +
                        std::to_string(pack.descriptor.decimals));
      spans.emplace_back(pack.field_offset, pack.descriptor.length);
    }
    std::vector<std::string> rows;
    for (const std::string& record : records(handle)) {
      // record[0] is the deletion flag byte, so canonical rows start "R " or "R*".
      std::string line = std::string("R") + record[0];
      for (size_t f = 0; f < spans.size(); ++f) {
        line += (f ? "|" : "") + trim(record.substr(spans[f].first, spans[f].second));
      }
      rows.push_back(line);
    }
    EXPECT_EQ(0, close(handle));
    return rows;
  }
};

// Bob's empty date must read back as an empty value from every tool.
const Table kPlain = {
    {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}},
    {{' ', {"Alice", "12.50", "19900102"}},
     {' ', {"Bob", "3.00", ""}},
     {' ', {"Carol", "-1.25", "20011231"}}},
};

TEST_F(PeerToolsTest, ToolsReadAPlainTable) {
  skip_without_tools();
  expect_tools_agree(write_with_engine("plain.dbf", kPlain), kPlain);
}

TEST_F(PeerToolsTest, ToolsSeeDeletedRecords) {
  skip_without_tools();
  Table table = kPlain;
  table.rows[1].first = '*';
  table.rows.push_back({'*', {"Dave", "0.00", "20200202"}});
  expect_tools_agree(write_with_engine("deleted.dbf", table), table);
}

// A pack counts itself in reserved header bytes (16 to 19) that the tools
// must pass over: two packs, each removing a row, and the tools read what is
// left.
TEST_F(PeerToolsTest, ToolsReadAPackedTable) {
  skip_without_tools();
  Table table = kPlain;
  table.rows.push_back({' ', {"Dave", "0.00", "20200202"}});
  const std::string file = write_with_engine("packed.dbf", table);
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  // Row 2 (Bob) is packed away first, so row 1 is still Alice when it is deleted. Only Carol and
  // Dave remain, which matches erasing the first two rows below.
  for (int32_t row : {2, 1}) {
    ASSERT_EQ(0, record_call(DELETE_RECORD_XB, handle, row));
    ASSERT_EQ(0, handle_call(PACK_RECORDS_XB, handle));
  }
  ASSERT_EQ(0, close(handle));
  // Bytes 16 to 19 must hold the pack count 2 as a little-endian 32-bit value.
  EXPECT_EQ(le32(2), read_file_bytes(file).substr(16, 4)) << "two packs counted";
  table.rows.erase(table.rows.begin(), table.rows.begin() + 2);
  expect_tools_agree(file, table);
}

TEST_F(PeerToolsTest, ToolsReadTwoHundredFiftyFiveFields) {
  skip_without_tools();
  Table table;
  std::vector<std::string> one, two;
  for (int i = 0; i < 255; ++i) {
    // 255 three-wide character fields. Row one holds "0" to "254", which all fit in three
    // characters; row two holds "x0" to "x9" repeated.
    table.fields.push_back({"F" + std::to_string(i), 'C', 3});
    one.push_back(std::to_string(i));
    two.push_back("x" + std::to_string(i % 10));
  }
  table.rows = {{' ', one}, {' ', two}};
  expect_tools_agree(write_with_engine("wide.dbf", table), table);
}

TEST_F(PeerToolsTest, ToolsReadNulPaddedCharacterFields) {
  skip_without_tools();
  // The NULs are kept in the record bytes, since record() pads with spaces only past the given
  // length. After trimming, the expected values are "ab", "z", "abcdefgh" and "".
  Table table{{{"CODE", 'C', 8}, {"NOTE", 'C', 6}},
              {{' ', {std::string("ab\0\0\0\0\0\0", 8), std::string("z\0\0\0\0\0", 6)}},
               {' ', {std::string("abcdefgh"), std::string("\0\0\0\0\0\0", 6)}}}};
  expect_tools_agree(write_with_engine("nul.dbf", table), table);
}

TEST_F(PeerToolsTest, EngineReadsWhatShapelibWrites) {
  if (!file_exists("/usr/bin/dbfcreate") || !file_exists("/usr/bin/dbfadd")) {
    GTEST_SKIP() << "shapelib (dbfcreate, dbfadd) is not installed";
  }
  std::string file = path("shape.dbf");
  std::string out;
  // -s declares a character field of the given width, and -n a numeric field with width and
  // decimals. The expected rows below show the numbers as the engine finds them in the file bytes,
  // trimmed only.
  ASSERT_EQ(0, run("dbfcreate " + file + " -s NAME 10 -n AMOUNT 8 2 -n COUNT 4 0", &out));
  ASSERT_EQ(0, run("dbfadd " + file + " Alice 12.5 7", &out));
  ASSERT_EQ(0, run("dbfadd " + file + " 'Bob Jones' -3 1234", &out));
  std::vector<std::string> fields;
  std::vector<std::string> rows = engine_read(file, &fields);
  EXPECT_EQ((std::vector<std::string>{"F NAME C 10 0", "F AMOUNT N 8 2", "F COUNT N 4 0"}), fields);
  EXPECT_EQ((std::vector<std::string>{"R Alice|12.50|7", "R Bob Jones|-3.00|1234"}), rows);
}

TEST_F(PeerToolsTest, EngineReadsWhatPythonDbfWrites) {
  if (!python_can_import("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  std::string script = path("write.py");
  std::ofstream(script) << kWriterScript;
  std::string file = path("python.dbf");
  std::string out;
  ASSERT_EQ(0, run(std::string(kPython) + " " + script + " " + file, &out)) << out;
  std::vector<std::string> fields;
  std::vector<std::string> rows = engine_read(file, &fields);
  EXPECT_EQ(
      (std::vector<std::string>{"F NAME C 12 0", "F QTY N 5 0", "F PRICE N 9 3", "F BORN D 8 0"}),
      fields);
  EXPECT_EQ((std::vector<std::string>{"R Widget|12|3.500|19991231", "R*Gadget|-4|0.125|",
                                      "R Sprocket|0|1234.500|20240229"}),
            rows);

  // And back: the engine adds a record, the tool reads all of it.
  int32_t handle = 0;
  ASSERT_EQ(0, open(file, &handle));
  // The record is the flag byte, NAME padded to 12, QTY right-aligned in 5, PRICE in 9 with three
  // decimals, and an 8-digit date: 35 bytes in all.
  std::string record = " Gear        " + std::string("   99") + "    2.250" + "20260315";
  ASSERT_EQ(0, add(handle, record));
  ASSERT_EQ(0, close(handle));
  std::vector<std::string> lines = python_read("dbf", file);
  // Four field lines plus four rows: the three written by Python, including the deleted Gadget,
  // and the engine's new one. The new row comes last because dbf lists rows in file order.
  ASSERT_EQ(8u, lines.size());
  EXPECT_EQ("R Gear|99|2.250|20260315", lines.back());
}

}  // namespace
}  // namespace tarvex::test
