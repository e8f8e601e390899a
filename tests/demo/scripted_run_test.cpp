// The program in plain mode, driven by scripted answers: every message of
// entries 1 and 9 in order, the menu's handling of selections, and an
// interrupted run that still leaves its data file whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "scenarios/catalog.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

const std::string kTitle1 = "Import/Add/REINDEX, with import data generated on-the-fly to DBF.";
const std::string kTitle2 = "Key I/O on non-Tarvex data file (only index file is maintained).";
const std::string kTitle9 = "Import/Add/REINDEX (as #1) using Custom sortFunction (float key).";

const std::string kMenuText =
    "\fTarvex 2.110 Demo.  NLS IX3/DBF/DBT/external [16-Oct-96]\n\n"
    "Take your pick (each has selectable run options):\n\n"
    " 0. Exit demo\n"
    " 1. " +
    kTitle1 + "\n" + " 2. " + kTitle2 + "\n" +
    " 3. Atomic INSERT (transaction-list of up to 512 files).\n"
    " 4. Atomic UPDATE (transaction-list of up to 512 files).\n"
    " 5. Two-table joined view of EMPLOYEE and DEPARTMENT tables.\n"
    " 6. Memo support for text/BLOB data to DBT.\n"
    " 7. Files blowout -- many files opened simultaneously.\n"
    " 8. Lock file, region, & record; exclusive/shared relock.\n"
    " 9. " +
    kTitle9 +
    "\n\n"
    "Selection: ";
const std::string kPause = "\nPress ENTER for select menu...";

// One run of entry 1 or 9 as the plain output shows it, the answers echoed,
// seconds as '#', the percentages of the progress line left out (see
// TakeProgress), and the key sections given by the caller.
std::string ScenarioTranscript(const std::string& title, int was_kb, int now_kb, char display,
                               const std::string& count_answer, int n,
                               const std::string& key_lines = "",
                               const std::string& record_lines = "") {
  const std::string ns = std::to_string(n);
  std::string text = "\f" + title + "\n\n" + "Tarvex reindex tmp buffer was " +
                     std::to_string(was_kb) + " KB, now " + std::to_string(now_kb) + " KB\n" +
                     "Display all data accessed (slower results)? (y/N) " + display + "\n" +
                     "  How many records do you want for this test run? " + count_answer + "\n" +
                     "    Adding " + ns + " records...  took # secs.\n" + "Reindexing " + ns +
                     " records...  \r" + "Reindexing " + ns + " records...  took # secs.\n" +
                     " Accessing " + ns + " keys...     ";
  if (display == 'y') text += "\n" + key_lines + "\n...";
  text += "took # secs. for " + ns + " keys\n" + " Accessing " + ns + " keys+recs...";
  if (display == 'y') text += "\n" + record_lines + "\n...";
  return text + "took # secs. for " + ns + " keys & records\n" + kPause + "\n";
}

std::string Entry1(int was_kb, const std::string& count_answer, int n) {
  return ScenarioTranscript(kTitle1, was_kb, 300, 'n', count_answer, n);
}

// Seconds vary from run to run.
std::string WithoutSeconds(const std::string& output) {
  static const std::regex kSeconds("took [0-9]+ secs\\.");
  return std::regex_replace(output, kSeconds, "took # secs.");
}

// Removes the progress lines ("Reindexing N records... PPP%\r") from the
// output and returns the percentages shown, per record count N, in order.
std::map<int, std::vector<int>> TakeProgress(std::string& output) {
  static const std::regex kProgress("Reindexing ([0-9]+) records\\.\\.\\. ([0-9]{3})%\r");
  std::map<int, std::vector<int>> shown;
  for (std::sregex_iterator it(output.begin(), output.end(), kProgress), end; it != end; ++it) {
    shown[std::stoi((*it)[1])].push_back(std::stoi((*it)[2]));
  }
  output = std::regex_replace(output, kProgress, "");
  return shown;
}

void ExpectRising(const std::vector<int>& percentages) {
  ASSERT_FALSE(percentages.empty());
  for (size_t i = 0; i < percentages.size(); ++i) {
    EXPECT_GE(percentages[i], 1);
    EXPECT_LE(percentages[i], 99);
    if (i > 0) {
      EXPECT_GT(percentages[i], percentages[i - 1]);
    }
  }
}

class ScriptedRunTest : public tarvex::test::TempDirTest {
 protected:
  // Runs the program on the answers; the output with seconds as '#'.
  std::string Run(const std::string& answers) {
    const PlainRun run = RunPlain(dir(), answers);
    EXPECT_EQ(0, run.exit_code);
    return WithoutSeconds(run.output);
  }
};

TEST_F(ScriptedRunTest, Entry1PrintsEveryMessageInOrderAndASecondRunStartsFromEmptyFiles) {
  std::string output = Run("1\nn\n25\n\n1\nn\n3\n\n0\n");
  const auto progress = TakeProgress(output);
  EXPECT_EQ(kMenuText + "1\n" + Entry1(144, "25", 25) + kMenuText + "1\n" + Entry1(300, "3", 3) +
                kMenuText + "0\n",
            output);
  ASSERT_EQ(2u, progress.size());
  // The progress line counts up in each run; the second shows percentages
  // again because the engine's final call reset it.
  ExpectRising(progress.at(25));
  ExpectRising(progress.at(3));

  const DataFile data = ReadDataFile(path("$tq_rix.dbf"));
  EXPECT_EQ(3u, data.record_count);
  EXPECT_EQ(56u, data.record_length);
  EXPECT_EQ(std::string(" 4659900030000LastNameNum\0YourFirstName", 39),
            data.Record(3).substr(0, 39));
  EXPECT_TRUE(tarvex::test::file_exists(path("$tq_rix.ix3")));
}

TEST_F(ScriptedRunTest, Entry1WithDisplayShowsEveryKeyAndRecordInKeyOrder) {
  std::string key_lines;
  std::string record_lines;
  for (int n = 1; n <= 12; ++n) {
    char key[64];
    char record[96];
    std::snprintf(key, sizeof key, "0000%04d  %09d", n, n);
    std::snprintf(record, sizeof record, "%s    46599%04d0000LastNameNum\r", key, n);
    key_lines += std::string(key) + "\r";
    record_lines += record;
  }
  std::string output = Run("1\ny\n12\n\n0\n");
  TakeProgress(output);
  EXPECT_EQ(kMenuText + "1\n" +
                ScenarioTranscript(kTitle1, 144, 300, 'y', "12", 12, key_lines, record_lines) +
                kMenuText + "0\n",
            output);
}

TEST_F(ScriptedRunTest, RecordCountsOutOfRangeAddExactlyOneRecord) {
  const std::vector<std::string> answers = {"0", "-5", "abc", "10000000"};
  std::string input;
  std::string expected;
  for (size_t i = 0; i < answers.size(); ++i) {
    input += "1\nn\n" + answers[i] + "\n\n";
    expected += kMenuText + "1\n" + Entry1(i == 0 ? 144 : 300, answers[i], 1);
  }
  std::string output = Run(input + "0\n");
  TakeProgress(output);
  EXPECT_EQ(expected + kMenuText + "0\n", output);
  EXPECT_EQ(1u, ReadDataFile(path("$tq_rix.dbf")).record_count);
}

TEST_F(ScriptedRunTest, MenuRunsOnlyTheEntryTheFirstCharacterNames) {
  std::string output = Run("\n\n/\n\n12\nn\n1\n\n0abc\n");
  TakeProgress(output);
  EXPECT_EQ(kMenuText + "\n" + kPause + "\n" +              //
                kMenuText + "/\n" + kPause + "\n" +         //
                kMenuText + "12\n" + Entry1(144, "1", 1) +  //
                kMenuText + "0abc\n",
            output);
}

TEST_F(ScriptedRunTest, EntriesNotInThisBuildSaySo) {
  std::string input;
  std::string expected;
  for (int entry = 1; entry <= kMenuEntryCount; ++entry) {
    if (kMenu[entry - 1].run != nullptr) continue;
    input += std::to_string(entry) + "\n\n";
    expected += kMenuText + std::to_string(entry) + "\n\f" + kMenu[entry - 1].title + "\n\n" +
                "This scenario is not available in this build.\n" + kPause + "\n";
  }
  if (input.empty()) GTEST_SKIP() << "every scenario is in this build";
  EXPECT_EQ(expected + kMenuText + "0\n", Run(input + "0\n"));
}

TEST_F(ScriptedRunTest, FailuresAreReportedWithTheirStatusAndEndTheScenario) {
  const std::string head =
      kMenuText + "1\n\f" + kTitle1 + "\n\n" + "Tarvex reindex tmp buffer was 144 KB, now 300 KB\n";
  // A directory in the way of the data file: nothing is open to close, so
  // the failure ends the demonstration without the pause.
  ASSERT_TRUE(std::filesystem::create_directory(path("$tq_rix.dbf")));
  EXPECT_EQ(head + "Failed data file create.  Err: 80\n", Run("1\n"));

  // In the way of the index file: the data file is closed again, and the
  // menu comes back.
  std::filesystem::remove(path("$tq_rix.dbf"));
  ASSERT_TRUE(std::filesystem::create_directory(path("$tq_rix.ix3")));
  EXPECT_EQ(head + "Failed index file create.  Err: 80\n" + kPause + "\n" + kMenuText + "0\n",
            Run("1\n\n0\n"));
  EXPECT_EQ(0u, ReadDataFile(path("$tq_rix.dbf")).record_count);
}

// One "%s  %9.9lu" key line of entry 9: the salary text and the record.
struct SalaryKey {
  std::string salary;
  uint32_t record;
};

// Splits a section of "\r"-ended lines that begin with a key line.
std::vector<SalaryKey> ParseSalaryLines(const std::string& section,
                                        std::vector<std::string>* rest) {
  std::vector<SalaryKey> keys;
  size_t start = 0;
  for (size_t end; (end = section.find('\r', start)) != std::string::npos; start = end + 1) {
    const std::string line = section.substr(start, end - start);
    EXPECT_GE(line.size(), 21u) << line;
    if (line.size() < 21) break;
    EXPECT_EQ("  ", line.substr(10, 2)) << line;
    keys.push_back({line.substr(0, 10), static_cast<uint32_t>(std::stoul(line.substr(12, 9)))});
    if (rest != nullptr) rest->push_back(line.substr(21));
  }
  EXPECT_EQ(section.size(), start) << "unterminated line";
  return keys;
}

TEST_F(ScriptedRunTest, Entry9WalksTheKeysInSalaryOrderKeepingEqualSalaries) {
  constexpr int kRecords = 3000;
  std::string output = Run("9\ny\n" + std::to_string(kRecords) + "\n\n0\n");
  const auto progress = TakeProgress(output);
  ExpectRising(progress.at(kRecords));

  // Cut the two key sections out; the rest is the fixed messages.
  const std::string n = std::to_string(kRecords);
  const std::string keys_begin = " Accessing " + n + " keys...     \n";
  const std::string records_begin = " Accessing " + n + " keys+recs...\n";
  const size_t k0 = output.find(keys_begin) + keys_begin.size();
  const size_t k1 = output.find("\n...took", k0);
  const size_t r0 = output.find(records_begin) + records_begin.size();
  const size_t r1 = output.find("\n...took", r0);
  ASSERT_TRUE(k1 != std::string::npos && r1 != std::string::npos) << output.substr(0, 2000);
  const std::string key_section = output.substr(k0, k1 - k0);
  const std::string record_section = output.substr(r0, r1 - r0);
  output.erase(r0, r1 - r0);
  output.erase(k0, k1 - k0);
  EXPECT_EQ(kMenuText + "9\n" + ScenarioTranscript(kTitle9, 144, 512, 'y', n, kRecords) +
                kMenuText + "0\n",
            output);

  const DataFile data = ReadDataFile(path("$tq_rixu.dbf"));
  ASSERT_EQ(static_cast<uint32_t>(kRecords), data.record_count);
  ASSERT_EQ(58u, data.record_length);
  const std::vector<SalaryKey> keys = ParseSalaryLines(key_section, nullptr);
  ASSERT_EQ(static_cast<size_t>(kRecords), keys.size());
  std::set<uint32_t> records_seen;
  int equal_neighbours = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(keys[i].record >= 1 && keys[i].record <= data.record_count);
    EXPECT_TRUE(records_seen.insert(keys[i].record).second) << "record twice: " << keys[i].record;
    // Each key is its record's salary, and salaries only ever rise.
    EXPECT_EQ(data.Record(keys[i].record).substr(42, 10), keys[i].salary);
    if (i == 0) continue;
    const double previous = std::stod(keys[i - 1].salary);
    const double current = std::stod(keys[i].salary);
    EXPECT_LE(previous, current) << "at key " << i;
    if (previous == current) ++equal_neighbours;
  }
  // 3000 draws from 32768 salaries repeat some (about 130 on average).
  EXPECT_GT(equal_neighbours, 0);

  std::vector<std::string> record_texts;
  const std::vector<SalaryKey> walked = ParseSalaryLines(record_section, &record_texts);
  ASSERT_EQ(keys.size(), walked.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(keys[i].salary, walked[i].salary);
    EXPECT_EQ(keys[i].record, walked[i].record);
    // The record as text: flag, SSN and LNAME up to its NUL.
    EXPECT_EQ("   " + data.Record(walked[i].record).substr(0, 25), record_texts[i]);
  }
}

TEST_F(ScriptedRunTest, InterruptedRunEndsAfterTheEngineCallAndItsExitRoutineClosesTheFiles) {
  const BackgroundRun run = StartPlain(dir(), "1\nn\n9999999\n");
  ASSERT_TRUE(WaitUntil(30, [&] {
    return read_file_bytes(run.output_file).find("    Adding 9999999 records...  ") !=
           std::string::npos;
  })) << read_file_bytes(run.output_file);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(0, kill(run.pid, SIGINT));
  EXPECT_EQ(128 + SIGINT, WaitForExit(run));
  const std::string output = read_file_bytes(run.output_file);
  EXPECT_EQ(std::string::npos, output.find("took")) << "the run was not cut short";

  // The header in the file counts every record written: the engine's exit
  // routine closed the data file, which writes its header.
  const DataFile data = ReadDataFile(path("$tq_rix.dbf"));
  EXPECT_GT(data.record_count, 0u);
  EXPECT_LT(data.record_count, 9999999u);
  EXPECT_EQ(data.header_length + data.record_count * data.record_length + 1, data.bytes.size());
  EXPECT_EQ('\x1a', data.bytes.back());
}

}  // namespace
}  // namespace tq9wdemo::test
