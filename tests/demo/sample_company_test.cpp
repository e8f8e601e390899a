// Entries 5 and 6, which load the sample company: the joined views and the
// memo list exactly as printed, worked out here from the sample tables, the
// files they leave read back by python3-dbfread with the same rows, and the
// same views on the full screen of a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entry_runs.h"
#include "scenarios/sample_tables.h"
#include "support/engine_test.h"
#include "tmux_pane.h"

namespace tq9wdemo::test {
namespace {

bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name index key: the first four letters of LNAME, upper case (the
// collate table of the Windows character set), and the last four SSN digits.
std::string NameKey(const SampleEmployee& employee) {
  // The key starts as four NULs, so a last name shorter than four letters keeps NUL bytes in its
  // tail. For example, LNAME "Li" with SSN "123456789" gives "LI", two NULs, then "6789".
  std::string key(4, '\0');
  for (size_t i = 0; i < 4 && employee.last_name[i] != 0; ++i) {
    key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(employee.last_name[i])));
  }
  // For a nine-digit SSN, substr(5, 4) yields its last four digits. The table test checks that
  // every SSN has nine digits.
  return key + std::string(employee.ssn).substr(5, 4);
}

// Linear search on the DEPT_ID string, returning nullptr when nothing matches. EmployeeLine
// dereferences the result directly, relying on the table test having found a department for every
// employee.
const SampleDepartment* DepartmentOf(const SampleEmployee& employee) {
  for (const SampleDepartment& department : kSampleDepartments) {
    if (std::strcmp(department.id, employee.department) == 0) return &department;
  }
  return nullptr;
}

// Linear search by whole SSN, returning nullptr when no employee has it. Managers and the views
// are looked up through it.
const SampleEmployee* EmployeeWithSsn(const std::string& ssn) {
  for (const SampleEmployee& employee : kSampleEmployees) {
    if (ssn == employee.ssn) return &employee;
  }
  return nullptr;
}

// Checks the sample tables against the rules the printed views and the name index depend on, so a
// view mismatch points at the engine rather than at bad sample data.
TEST(SampleTablesTest, FollowTheRulesOfTheSampleCompany) {
  std::set<std::string> ssns;
  std::set<std::string> name_keys;
  std::map<std::string, int> staff;
  for (const SampleEmployee& employee : kSampleEmployees) {
    SCOPED_TRACE(employee.ssn);
    EXPECT_EQ(9u, std::strlen(employee.ssn));
    EXPECT_TRUE(AllDigits(employee.ssn));
    // set::insert returns false in .second when the SSN is already present, which is how
    // duplicates are caught here and below.
    EXPECT_TRUE(ssns.insert(employee.ssn).second) << "SSN twice";
    // The name index does not allow duplicates.
    EXPECT_TRUE(name_keys.insert(NameKey(employee)).second) << "name key twice";
    for (const char* name : {employee.last_name, employee.first_name}) {
      EXPECT_TRUE(std::strlen(name) >= 1 && std::strlen(name) <= 16 && Printable(name)) << name;
    }
    const std::string hired = employee.hired;
    EXPECT_TRUE(hired.size() == 8 && AllDigits(hired)) << hired;
    // A real date, as other DBF readers expect (no sample is hired on 29 February).
    constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // HIRED is read as YYYYMMDD. For example, "19940315" gives month 3 and day 15; only month and
    // day are checked.
    const int month = std::stoi(hired.substr(4, 2));
    const int day = std::stoi(hired.substr(6, 2));
    // The month bounds are tested before kDaysIn is indexed, and && short-circuits, so month - 1
    // stays within 0..11.
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= kDaysIn[month - 1]) << hired;
    const size_t id_length = std::strlen(employee.department);
    EXPECT_TRUE(id_length >= 2 && id_length <= 4) << employee.department;
    EXPECT_NE(nullptr, DepartmentOf(employee)) << employee.department;
    // map::operator[] starts a department at zero; these counts are compared with each
    // department's ASSIGNED text below.
    ++staff[employee.department];
    const size_t note_length = std::strlen(employee.note);
    EXPECT_TRUE(note_length >= 16 && note_length <= 61 && Printable(employee.note))
        << employee.note;
  }
  EXPECT_EQ(15u, ssns.size());

  std::set<std::string> ids;
  int departments_of_seven = 0;
  for (const SampleDepartment& department : kSampleDepartments) {
    SCOPED_TRACE(department.id);
    EXPECT_TRUE(ids.insert(department.id).second) << "DEPT_ID twice";
    char assigned[8];
    // ASSIGNED is stored as a right-aligned four-wide number, so seven employees must give "   7".
    std::snprintf(assigned, sizeof assigned, "%4d", staff[department.id]);
    EXPECT_STREQ(assigned, department.assigned);
    // The comparison converts to 1 when the count is exactly seven, so exactly one department may
    // have seven staff.
    departments_of_seven += staff[department.id] == 7;
    // A manager must be one of the employees and work in the department they manage. ASSERT_NE
    // ends the test before a null manager is dereferenced.
    const SampleEmployee* manager = EmployeeWithSsn(department.manager);
    ASSERT_NE(nullptr, manager) << department.manager;
    EXPECT_STREQ(department.id, manager->department);
    EXPECT_LE(std::strlen(department.name), 16u);
  }
  EXPECT_EQ(8u, ids.size());
  EXPECT_EQ(1, departments_of_seven);
}

// Builds one view row: a leading space, SSN nine wide, LNAME and FNAME left-aligned and cut to 16,
// HIRED eight wide, then the department name cut to 16. These widths line up with the heading in
// EmployeeView.
std::string EmployeeLine(const SampleEmployee& employee) {
  char line[128];
  std::snprintf(line, sizeof line, " %9.9s %-16.16s %-16.16s %8.8s %-16.16s\n", employee.ssn,
                employee.last_name, employee.first_name, employee.hired,
                DepartmentOf(employee)->name);
  return line;
}

// Sorts pointers by the given key function. std::sort is not stable, but SSNs and name keys are
// both checked unique, so the order is fully determined.
std::vector<const SampleEmployee*> EmployeesBy(std::string (*key)(const SampleEmployee&)) {
  std::vector<const SampleEmployee*> sorted;
  for (const SampleEmployee& employee : kSampleEmployees) sorted.push_back(&employee);
  std::sort(sorted.begin(), sorted.end(),
            [key](const SampleEmployee* a, const SampleEmployee* b) { return key(*a) < key(*b); });
  return sorted;
}

// Key function for SSN order. Its signature matches NameKey so EmployeesBy can take either.
std::string SsnOf(const SampleEmployee& employee) { return employee.ssn; }

// The views as printed, a line each (with its line feed), heading first.
std::vector<std::string> EmployeeView(std::string (*key)(const SampleEmployee&)) {
  std::vector<std::string> lines = {
      " EMP.SSN   LNAME            FNAME            HIRED    DEPARTMENT\n"};
  for (const SampleEmployee* employee : EmployeesBy(key)) lines.push_back(EmployeeLine(*employee));
  return lines;
}

// Departments are sorted by strcmp on DEPT_ID. %7.6s right-aligns an ID of two to four characters
// in seven columns, and the manager's names are printed whole, first name first.
std::vector<std::string> DepartmentView() {
  std::vector<std::string> lines = {" DEPARTMENT       DEPT_ID ASSIGNED MANAGER\n"};
  std::vector<const SampleDepartment*> departments;
  for (const SampleDepartment& department : kSampleDepartments) departments.push_back(&department);
  std::sort(departments.begin(), departments.end(),
            [](const SampleDepartment* a, const SampleDepartment* b) {
              return std::strcmp(a->id, b->id) < 0;
            });
  for (const SampleDepartment* department : departments) {
    const SampleEmployee* manager = EmployeeWithSsn(department->manager);
    char line[128];
    std::snprintf(line, sizeof line, " %-16.16s %7.6s %4.4s     %s %s\n", department->name,
                  department->id, department->assigned, manager->first_name, manager->last_name);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> MemoView() {
  std::vector<std::string> lines = {
      " EMP.SSN   LNAME            FNAME            HIRED    NOTES (memo, '>' added)\n"};
  for (const SampleEmployee* employee : EmployeesBy(SsnOf)) {
    // Only the first 24 characters of a note are shown, followed by '>'. Notes run from 16 to 61
    // characters, so a 16-character note shows whole and longer ones are cut.
    const std::string note = std::string(employee->note).substr(0, 24);
    char line[128];
    std::snprintf(line, sizeof line, " %9.9s %-16.16s %-16.16s %8.8s %s>\n", employee->ssn,
                  employee->last_name, employee->first_name, employee->hired, note.c_str());
    lines.push_back(line);
  }
  return lines;
}

// Concatenates the lines as they are; each one already ends in its own line feed.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

const char kCompanyHeading[] =
    "Employee-Department database using two data files & three index files\n\n";
const char kSsnViewEnd[] = "\nThat was in SSN order.  Press <Enter> for LNAME+last-4 order... ";
const char kNameViewEnd[] =
    "\nThose were EMP-DPT views.  Press <Enter> for DPT-EMP view (DEPT_ID order)...";
const char kMemoHeading[] =
    "Memo file example (sort order is by SSN, not in memo number order)\n\n";

// Entry 5's full expected output, with the views in the order the program prints them: SSN order,
// name-key order, then departments by DEPT_ID.
std::string JoinedViews() {
  // Each prompt is answered with an empty line; the screen is cleared after it.
  return Opening(5) + "\f" + kCompanyHeading + Joined(EmployeeView(SsnOf)) + kSsnViewEnd + "\n\f" +
         Joined(EmployeeView(NameKey)) + kNameViewEnd + "\n\f" + Joined(DepartmentView()) +
         kPauseAndEcho;
}

// Entry 6's expected output, with the memo heading directly after Opening(6) and no form feed
// between them.
std::string MemoList() { return Opening(6) + kMemoHeading + Joined(MemoView()) + kPauseAndEcho; }

class SampleCompanyTest : public tarvex::test::TempDirTest {};

TEST_F(SampleCompanyTest, Entry5ShowsTheEmployeesInSsnAndNameOrderAndTheDepartmentsWithManagers) {
  // The input gives "5", one empty answer for each of the three prompts, and "0" to leave the
  // menu, so exactly one run comes back.
  const std::vector<EntryRun> runs = RunEntries(dir(), "5\n\n\n\n0\n");
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(JoinedViews(), runs[0].text);

  // python3-dbfread finds the rows the views showed.
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  // Each dbfread row holds the fields joined by '|'. department_names maps DEPT_ID to
  // "NAME|MGR_ID|ASSIGNED", which is cut at its first '|' when a line is built.
  std::map<std::string, std::string> department_names;
  std::string departments;
  for (const std::string& row :
       ReadWithDbfread(path("$tq_jndp.dbf"), "DEPT_ID,NAME,MGR_ID,ASSIGNED")) {
    department_names[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
    departments += row + "\n";
  }
  std::string expected_departments;
  for (const SampleDepartment& department : kSampleDepartments) {
    // The table holds ASSIGNED as padded text, such as "   7", while the reader yields a number.
    // stoi followed by to_string drops the padding, giving "7".
    expected_departments += std::string(department.id) + "|" + department.name + "|" +
                            department.manager + "|" +
                            std::to_string(std::stoi(department.assigned)) + "\n";
  }
  EXPECT_EQ(expected_departments, departments);
  // Each employee row, joined with its department as the reader found it,
  // is a line of the SSN view.
  const std::vector<std::string> employees =
      ReadWithDbfread(path("$tq_jnem.dbf"), "SSN,LNAME,FNAME,HIRED,DEPT_ID");
  ASSERT_EQ(15u, employees.size());
  for (const std::string& row : employees) {
    // Each %31[^|] reads up to 31 bytes other than '|' into a zeroed 32-byte buffer. sscanf
    // returns 5 only when all five fields are present and nonempty.
    char fields[5][32] = {};
    ASSERT_EQ(5, std::sscanf(row.c_str(), "%31[^|]|%31[^|]|%31[^|]|%31[^|]|%31[^|]", fields[0],
                             fields[1], fields[2], fields[3], fields[4]))
        << row;
    // An unknown DEPT_ID would insert an empty name here, leaving the department column blank, so
    // the find below would fail.
    const std::string name = department_names[fields[4]];
    char line[128];
    std::snprintf(line, sizeof line, " %9.9s %-16.16s %-16.16s %8.8s %-16.16s\n", fields[0],
                  fields[1], fields[2], fields[3], name.substr(0, name.find('|')).c_str());
    EXPECT_NE(std::string::npos, runs[0].text.find(line)) << line;
  }
}

TEST_F(SampleCompanyTest, Entry6ListsTheEmployeesInSsnOrderWithTheStartOfTheirNotes) {
  const std::vector<EntryRun> runs = RunEntries(dir(), "6\n\n0\n");
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(MemoList(), runs[0].text);
  // The memo file's extension follows the data file's letter case.
  EXPECT_TRUE(tarvex::test::file_exists(path("$tq_memo.dbt")));
  EXPECT_FALSE(tarvex::test::file_exists(path("$tq_memo.DBT")));

  // python3-dbfread reads every note whole from the memo file, in the order
  // the rows were added.
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  // Expected rows are built in table order, the order the rows were added, unlike the view's SSN
  // order.
  std::vector<std::string> expected;
  for (const SampleEmployee& employee : kSampleEmployees) {
    expected.push_back(std::string(employee.ssn) + "|" + employee.last_name + "|" +
                       employee.first_name + "|" + employee.hired + "|" + employee.note);
  }
  EXPECT_EQ(expected, ReadWithDbfread(path("$tq_memo.dbf"), "SSN,LNAME,FNAME,HIRED,NOTES"));
}

// Screen rows show no trailing spaces and no line feeds; a text that does
// not end a line (a prompt) still fills its row.
std::vector<std::string> AsRows(const std::vector<std::string>& printed) {
  // Trailing spaces are trimmed with find_last_not_of. On an empty or all-space row it returns
  // npos, and npos + 1 wraps to 0, giving an empty row.
  std::vector<std::string> rows;
  for (const std::string& text : printed) {
    // A prompt without its own line feed gets one appended, so it still becomes a row.
    for (const std::string& row : Lines(text.ends_with('\n') ? text : text + '\n', '\n')) {
      rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
  }
  return rows;
}

class SampleCompanyTerminalTest : public tarvex::test::TempDirTest {
 protected:
  void SetUp() override {
    // std::system returns nonzero when the shell's command -v finds no tmux. In that case every
    // test of this fixture is skipped.
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed (.ci/run installs it)";
    }
  }

  // The screen below the window's title row holds `rows` from its first
  // row on.
  void ExpectScreen(TmuxPane& pane, const std::vector<std::string>& rows) {
    const std::vector<std::string> screen = pane.Screen();
    // One extra screen row is required for the title row that precedes the expected rows.
    ASSERT_GE(screen.size(), rows.size() + 1) << pane.Dump();
    EXPECT_EQ("Tarvex 2 Demo Starter for Windows", screen[0]);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], screen[i + 1]) << "row " << i << " of\n" << pane.Dump();
    }
  }
};

TEST_F(SampleCompanyTerminalTest, TheViewsOfEntries5And6FitTheScreenAsPrinted) {
  TmuxPane pane(dir());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitFor("$"));
  // The shell echoes the program's exit status afterwards, which lets the test wait for "left with
  // 0" at the end.
  pane.Line(std::string(ProgramPath()) + "; echo \"left with $?\"");
  ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();

  pane.Line("5");
  // Waiting for the SSN prompt ensures the whole first view has been drawn before the screen is
  // compared.
  ASSERT_TRUE(pane.WaitFor("That was in SSN order.")) << pane.Dump();
  std::vector<std::string> rows = AsRows({kCompanyHeading});
  for (const std::string& row : AsRows(EmployeeView(SsnOf))) rows.push_back(row);
  for (const std::string& row : AsRows({kSsnViewEnd})) rows.push_back(row);
  ExpectScreen(pane, rows);

  // Enter answers the SSN prompt; the name-order view then starts at the top of a cleared screen.
  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Those were EMP-DPT views.")) << pane.Dump();
  rows = AsRows(EmployeeView(NameKey));
  for (const std::string& row : AsRows({kNameViewEnd})) rows.push_back(row);
  ExpectScreen(pane, rows);

  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Press ENTER for select menu...")) << pane.Dump();
  rows = AsRows(DepartmentView());
  for (const std::string& row : AsRows({kPauseAndEcho})) rows.push_back(row);
  rows.pop_back();  // the answer to the pause is not typed yet
  ExpectScreen(pane, rows);

  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  pane.Line("6");
  ASSERT_TRUE(pane.WaitFor("Press ENTER for select menu...")) << pane.Dump();
  // Unlike entry 5's screen, entry 6's screen begins with the opening text, minus its first
  // character, ahead of the memo heading.
  rows = AsRows({Opening(6).substr(1), kMemoHeading});
  for (const std::string& row : AsRows(MemoView())) rows.push_back(row);
  for (const std::string& row : AsRows({kPauseAndEcho})) rows.push_back(row);
  rows.pop_back();
  ExpectScreen(pane, rows);

  pane.Enter();
  ASSERT_TRUE(pane.WaitFor("Selection:")) << pane.Dump();
  // "0" leaves the menu, and the shell line then reports the exit status as 0.
  pane.Line("0");
  ASSERT_TRUE(pane.WaitFor("left with 0")) << pane.Dump();
}

}  // namespace
}  // namespace tq9wdemo::test
