// Test support: whether an optional peer tool (a Debian package that reads
// DBF files) is installed, so that a test using one skips when it is not:
//
//   if (!tarvex::test::python_can_import("dbfread"))
//     GTEST_SKIP() << "python3-dbfread is not installed";
#pragma once

#include <string>

namespace tarvex::test {

// The Python that sees Debian's python3-* packages.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// True when kSystemPython imports the module. Asked once per module and
// process, since starting Python is slow.
bool python_can_import(const std::string& module);

}  // namespace tarvex::test
