// The guide's reference cannot drift from the public header: every pack and
// struct with its members and types in order, every function code and
// every status, both ways.
#include <gtest/gtest.h>

#include "guide_examples.h"

namespace tarvex::test {
namespace {

TEST(GuideReference, PacksMatchThePublicHeader) {
  const StructMembers header = header_structs();
  ASSERT_GT(header.size(), 20u);
  ASSERT_TRUE(header.count("AccessPack"));
  EXPECT_EQ((std::pair<std::string, std::string>("name", "const char*")), header.at("FilePack")[2]);
  EXPECT_EQ(header, guide_structs());
}

TEST(GuideReference, FunctionCodesAndStatusesMatchThePublicHeader) {
  const auto codes = header_function_codes();
  ASSERT_EQ(81u, codes.size());
  EXPECT_EQ(codes, guide_table("Function codes"));
  const auto statuses = header_statuses();
  ASSERT_GT(statuses.size(), 80u);
  EXPECT_EQ(statuses, guide_table("Status codes"));
}

}  // namespace
}  // namespace tarvex::test
