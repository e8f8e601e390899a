// A key longer than an index key holds: the message says by how much and
// gives an expression that fits, cutting the longest part first.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "engine_files.h"
#include "key_length.h"
#include "support/file_bytes.h"

namespace tarvex::test {
namespace {

class CliKeyLengthTest : public CliTest {};

TEST_F(CliKeyLengthTest, SaysByHowMuchAndShowsTheSubstrThatFits) {
  // CITY C(80), NAME C(40), CODE C(4), as GDAL and others write them.
  const struct {
    const char* name;
    uint8_t width;
  } layout[] = {{"CITY", 80}, {"NAME", 40}, {"CODE", 4}};
  std::string bytes = "\x03\x7E\x0C\x10" + le32(0) + le16(32 * 3 + 33) + le16(125);
  bytes += std::string(20, '\0');
  for (const auto& field : layout) {
    std::string name = field.name;
    name.resize(11, '\0');
    bytes += name + "C" + std::string(4, '\0') + char(field.width) + std::string(15, '\0');
  }
  write_text("places.dbf", bytes + "\x0D\x1A");

  tarvex_cli::DataTable table;  // the fixture started the engine
  ASSERT_EQ(0, table.open(path("places.dbf"), tarvex_cli::kReadMode));
  const struct {
    const char* expression;
    bool duplicates;
    std::string message;
  } cases[] = {
      {"CODE+NAME", false, ""},
      {"SUBSTR(CITY,1,64)", false, ""},
      {"CITY", false,
       "the key is too long: 80 bytes, 16 more than the 64 an index key holds; this key fits: "
       "SUBSTR(CITY,1,64)"},
      {"upper(city)", true,
       "the key is too long: 80 bytes, 18 more than the 62 an index key holds when it allows "
       "duplicates (2 of its 64 bytes tell equal keys apart); this key fits: "
       "UPPER(SUBSTR(CITY,1,62))"},
      {"CODE + UPPER(NAME) + SUBSTR(CITY,3,30)", false,
       "the key is too long: 74 bytes, 10 more than the 64 an index key holds; this key fits: "
       "CODE+UPPER(SUBSTR(NAME,1,30))+SUBSTR(CITY,3,30)"},
      {"CITY+NAME", false,
       "the key is too long: 120 bytes, 56 more than the 64 an index key holds; this key fits: "
       "SUBSTR(CITY,1,24)+NAME"},
      {"TOWN", false, ""},  // no such field: the engine's own status speaks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, tarvex_cli::key_too_long(table, c.expression, c.duplicates))
        << c.expression;
  }
  EXPECT_EQ(0, table.close());
}

}  // namespace
}  // namespace tarvex::test
