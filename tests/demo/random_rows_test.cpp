// Entries 2, 3 and 4 driven by scripted answers: every message in order, the
// keys they draw (the C runtime's generator seeded with 1, the same on every
// run), a repeated key drawn again, the keys walked in ascending order, and
// the rows the files hold as the engine and python3-dbfread read them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "entry_runs.h"
#include "program_runner.h"
#include "scenarios/external_keys.h"
#include "support/engine_test.h"

namespace tq9wdemo::test {
namespace {

// The keys a run with the default answers stores, in storing order: each
// from two draws a and b, a key drawn before being drawn again.
struct DrawnKeys {
  std::vector<std::string> keys;
  int duplicates = 0;
};
DrawnKeys DrawKeys(int count, int shift_a, int shift_b, const char* format) {
  DrawnKeys drawn;
  std::set<std::string> seen;
  std::srand(1);
  while (static_cast<int>(drawn.keys.size()) < count) {
    const int a = std::rand() % 32768;
    const int b = std::rand() % 32768;
    char key[16];
    std::snprintf(key, sizeof key, format, (a >> shift_a) * (b >> shift_b));
    if (seen.insert(key).second) {
      drawn.keys.push_back(key);
    } else {
      ++drawn.duplicates;
    }
  }
  return drawn;
}

// With seed 1 key 0 is drawn again after 1052 keys (for both kinds of
// key), so this many rows take the path that draws a key again.
constexpr int kRows = 1100;

// One "KEY  RRRRRRRRR" line of a key section.
struct KeyLine {
  std::string key;
  uint32_t record;
};
std::vector<KeyLine> ParseKeyLines(const std::string& section, size_t key_width) {
  std::vector<KeyLine> parsed;
  for (const std::string& line : Lines(section, '\r')) {
    EXPECT_EQ(key_width + 11, line.size()) << line;
    if (line.size() != key_width + 11) break;
    EXPECT_EQ("  ", line.substr(key_width, 2)) << line;
    parsed.push_back(
        {line.substr(0, key_width), static_cast<uint32_t>(std::stoul(line.substr(key_width + 2)))});
  }
  return parsed;
}

std::vector<std::string> Sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The row entries 3 and 4 write, with its SSN.
std::string RandomRow(const std::string& ssn) {
  return " " + ssn + std::string("YourLastName\0\0\0\0", 16) +
         std::string("YourFirstName\0\0\0", 16) + "19950618" + std::string("MIS\0\0\0", 6);
}

class RandomRowsTest : public tarvex::test::TempDirTest {
 protected:
  // Checks the two key sections of an entry 3 or 4 run with display on and
  // returns the keys in the order walked; the sections are cut from `text`.
  std::vector<std::string> CheckWalks(std::string& text, int rows, const std::string& data_file) {
    const std::string n = std::to_string(rows);
    const std::vector<KeyLine> keys =
        ParseKeyLines(CutOut(text, " Accessing " + n + " keys...     \n", "\n..."), 9);
    const std::vector<std::string> record_lines =
        Lines(CutOut(text, " Accessing " + n + " keys+recs...\n", "\n..."), '\r');
    const DataFile data = ReadDataFile(path(data_file));
    EXPECT_EQ(static_cast<uint32_t>(rows), data.record_count);
    EXPECT_EQ(56u, data.record_length);
    EXPECT_EQ(static_cast<size_t>(rows), keys.size());
    EXPECT_EQ(keys.size(), record_lines.size());
    std::vector<std::string> walked;
    std::set<uint32_t> records;
    for (size_t i = 0; i < keys.size() && i < record_lines.size(); ++i) {
      const KeyLine& key = keys[i];
      walked.push_back(key.key);
      if (i > 0) {
        EXPECT_LT(walked[i - 1], key.key) << "keys out of order at " << i;
      }
      EXPECT_TRUE(key.record >= 1 && key.record <= data.record_count) << key.record;
      EXPECT_TRUE(records.insert(key.record).second) << "record twice: " << key.record;
      // Each key is its record's SSN, and the record pass shows the same
      // key and record with the record's flag, SSN and LNAME.
      EXPECT_EQ(RandomRow(key.key), data.Record(key.record));
      char expected[96];
      std::snprintf(expected, sizeof expected, "%s  %09u    %sYourLastName", key.key.c_str(),
                    key.record, key.key.c_str());
      EXPECT_EQ(expected, record_lines[i]);
    }
    return walked;
  }
};

std::string RowsOpening(int entry) {
  return Opening(entry) +
         (entry == 3 ? "INSERT_XB, an all-or-nothing transaction insert into up to\n"
                     : "UPDATE_XB, an all-or-nothing transaction update into up to\n") +
         "256 files from a single call.\n\n";
}

// An entry 3 run's messages, the key sections cut out.
std::string Entry3Transcript(const std::string& display, int rows) {
  const std::string n = std::to_string(rows);
  return RowsOpening(3) + "Display all data accessed (slower results)? (y/N) " + display +
         "\n           Repeat same random key sequence? (Y/n) \n"
         "  How many records do you want for this test run? " +
         n + "\nInserting " + n + " recs/keys... took # secs.\n Accessing " + n +
         " keys...     \n\n...took # secs. for " + n + " keys\n Accessing " + n +
         " keys+recs...\n\n...took # secs. for " + n + " keys & records\n" + kPauseAndEcho;
}

TEST_F(RandomRowsTest, Entry3StoresTheSameKeysOnEveryRunAndWalksThemInOrder) {
  const DrawnKeys drawn = DrawKeys(kRows, 1, 2, "%9.9i");
  ASSERT_GT(drawn.duplicates, 0);
  const std::string n = std::to_string(kRows);
  const std::vector<EntryRun> runs =
      RunEntries(dir(), "3\ny\n\n" + n + "\n\n3\ny\n\n" + n + "\n\n0\n");
  ASSERT_EQ(2u, runs.size());
  for (EntryRun run : runs) {
    EXPECT_EQ(3, run.entry);
    // The second run starts again from new files: the same keys, once each.
    EXPECT_EQ(Sorted(drawn.keys), CheckWalks(run.text, kRows, "$tq_ins.dbf"));
    EXPECT_EQ(Entry3Transcript("y", kRows), run.text);
  }

  // An independent reader finds the rows the run showed, in record order.
  if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  const std::vector<std::string> rows =
      ReadWithDbfread(path("$tq_ins.dbf"), "SSN,LNAME,FNAME,HIRED,DEPT");
  const DataFile data = ReadDataFile(path("$tq_ins.dbf"));
  ASSERT_EQ(static_cast<size_t>(kRows), rows.size());
  for (uint32_t r = 1; r <= data.record_count; ++r) {
    EXPECT_EQ(data.Record(r).substr(1, 9) + "|YourLastName|YourFirstName|19950618|MIS",
              rows[r - 1]);
  }
}

TEST_F(RandomRowsTest, Entry3WithoutDisplayPrintsOnlyTheTimings) {
  const std::vector<EntryRun> runs = RunEntries(dir(), "3\n\nY\n0\n\n0\n");
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(RowsOpening(3) +
                "Display all data accessed (slower results)? (y/N) \n"
                "           Repeat same random key sequence? (Y/n) Y\n"
                "  How many records do you want for this test run? 0\n"
                "Inserting 1 recs/keys... took # secs.\n"
                " Accessing 1 keys...     took # secs. for 1 keys\n"
                " Accessing 1 keys+recs...took # secs. for 1 keys & records\n" +
                kPauseAndEcho,
            runs[0].text);
  EXPECT_EQ(RandomRow(DrawKeys(1, 1, 2, "%9.9i").keys[0]),
            ReadDataFile(path("$tq_ins.dbf")).Record(1));
}

// An entry 4 run's messages, the key sections cut out.
std::string Entry4Transcript(const std::string& optimize, int rows) {
  const std::string n = std::to_string(rows);
  std::string text = RowsOpening(4) +
                     "Display all data accessed (slower results)? (y/N) y\n"
                     "           Repeat same random key sequence? (Y/n) \n"
                     "               Optimize index after update? (Y/n) " +
                     optimize + "\n  How many records do you want for this test run? " + n +
                     "\nInserting " + n +
                     " recs/keys... took # secs.\n\n"
                     "Updating the entire database by adding 200000000 to key field\n"
                     " Updating " +
                     n + " recs/keys... took # secs. for " + n + " updates\n";
  if (optimize != "n") text += "Optimizing index... (no callback in this example)Done\n";
  return text + " Accessing " + n + " keys...     \n\n...took # secs. for " + n +
         " keys\n Accessing " + n + " keys+recs...\n\n...took # secs. for " + n +
         " keys & records\n" + kPauseAndEcho;
}

TEST_F(RandomRowsTest, Entry4RaisesEveryKeyBy200000000WithAndWithoutTheReindex) {
  std::vector<std::string> raised;
  for (const std::string& key : DrawKeys(kRows, 1, 2, "%9.9i").keys) {
    ASSERT_TRUE(key[0] == '0' || key[0] == '1') << key;
    raised.push_back(std::string(1, static_cast<char>(key[0] + 2)) + key.substr(1));
  }
  const std::string n = std::to_string(kRows);
  const std::vector<EntryRun> runs =
      RunEntries(dir(), "4\ny\n\n\n" + n + "\n\n4\ny\n\nn\n" + n + "\n\n0\n");
  ASSERT_EQ(2u, runs.size());
  const char* optimize[] = {"", "n"};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "with the reindex" : "without the reindex");
    std::string text = runs[i].text;
    const std::vector<std::string> walked = CheckWalks(text, kRows, "$tq_upd.dbf");
    EXPECT_EQ(Sorted(raised), walked);
    for (const std::string& key : walked) EXPECT_TRUE(key[0] == '2' || key[0] == '3') << key;
    EXPECT_EQ(Entry4Transcript(optimize[i], kRows), text);
  }
}

TEST_F(RandomRowsTest, Entry2StoresNumberedKeysWithoutADataFileAndWalksThemInOrder) {
  const DrawnKeys drawn = DrawKeys(kRows, 3, 3, "%8.8i");
  ASSERT_GT(drawn.duplicates, 0);
  const std::string n = std::to_string(kRows);
  const std::vector<EntryRun> runs = RunEntries(dir(), "2\ny\n\n" + n + "\n\n0\n");
  ASSERT_EQ(1u, runs.size());
  std::string text = runs[0].text;
  const std::vector<KeyLine> stored =
      ParseKeyLines(CutOut(text, "  Storing " + n + " keys... \n", "\n..."), 8);
  const std::vector<KeyLine> walked =
      ParseKeyLines(CutOut(text, "Accessing " + n + " keys in order... \n", "\n..."), 8);
  EXPECT_EQ(Opening(2) +
                "Display keys and key data (slower results)? (y/N) y\n"
                "           Repeat same random key sequence? (Y/n) \n"
                "                          How many keys to store? " +
                n + "\n  Storing " + n + " keys... \n\n...took # secs. (had " +
                std::to_string(drawn.duplicates) + " duplicates--ignored)\n" + "Accessing " + n +
                " keys in order... \n\n...took # secs. for " + n + " keys\n" + kPauseAndEcho,
            text);

  // Keys are numbered 1, 2, 3... in storing order, a duplicate not counted.
  ASSERT_EQ(drawn.keys.size(), stored.size());
  std::vector<KeyLine> expected;
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(drawn.keys[i], stored[i].key);
    EXPECT_EQ(i + 1, stored[i].record);
    expected.push_back({drawn.keys[i], static_cast<uint32_t>(i + 1)});
  }
  std::sort(expected.begin(), expected.end(),
            [](const KeyLine& a, const KeyLine& b) { return a.key < b.key; });
  ASSERT_EQ(expected.size(), walked.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(expected[i].key, walked[i].key);
    EXPECT_EQ(expected[i].record, walked[i].record);
  }
  EXPECT_TRUE(tarvex::test::file_exists(path("$tq_ko.ix3")));
}

TEST(ExternalKeysTest, TheGeneratorMakesExactlyTheDistinctKeysTheCountIsLimitedTo) {
  // The low three bits of a draw never matter, so draws that are
  // multiples of 8 make every key there is.
  for (int a = 0; a < 32768; a += 8) {
    ASSERT_EQ(ExternalKeyOf(a, a), ExternalKeyOf(a + 7, a + 7));
  }
  std::vector<char> made(4095 * 4095 + 1);
  int32_t distinct = 0;
  for (int a = 0; a < 32768; a += 8) {
    for (int b = 0; b < 32768; b += 8) {
      char& seen = made[ExternalKeyOf(a, b)];
      distinct += seen == 0;
      seen = 1;
    }
  }
  EXPECT_EQ(kDistinctExternalKeys, distinct);
}

TEST_F(RandomRowsTest, Entry2AskedForMoreKeysThanCanBeMadeStoresAsManyAsThereAre) {
  const BackgroundRun run = StartPlain(dir(), "2\n\n\n9999999\n");
  const std::string storing = "  Storing " + std::to_string(kDistinctExternalKeys) + " keys... ";
  ASSERT_TRUE(WaitUntil(30, [&] {
    return read_file_bytes(run.output_file).find(storing) != std::string::npos;
  })) << read_file_bytes(run.output_file);
  // The rest would take minutes; the run ends in an orderly way when asked.
  ASSERT_EQ(0, kill(run.pid, SIGINT));
  EXPECT_EQ(128 + SIGINT, WaitForExit(run));
}

}  // namespace
}  // namespace tq9wdemo::test
