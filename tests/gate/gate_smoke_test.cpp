/*
 * Starts the engine through EngineTest and checks that it answers: the handle maximum reads 1024,
 * a probe returns 0, and creating the same file twice gives 0, then 80.
 */
#include <gtest/gtest.h>

#include "support/engine_test.h"

namespace tarvex::test {
namespace {

class GateSmokeTest : public EngineTest {};

TEST_F(GateSmokeTest, StartsAndAnswers) {
  EXPECT_EQ(1024, query_sysvar(TX_SYSVAR_MAX_HANDLES));
  auto probe = make_pack<PackHead>(PROBE_ENGINE_XB);
  EXPECT_EQ(0, call(probe));
  auto file = make_pack<FilePack>(CREATE_FILE_XB);
  std::string name = path("x.bin");
  file.name = name.c_str();
  EXPECT_EQ(0, call(file));
  EXPECT_EQ(80, call(file));
}

}  // namespace
}  // namespace tarvex::test
