/*
 * Decides whether the system Python can import a module by running it once per module name and
 * keeping every answer, failures included, in a process-wide map guarded by a mutex.
 */
#include "support/peer_tools.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace tarvex::test {

bool python_can_import(const std::string& module) {
  static std::mutex guard;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> lock(guard);
  auto found = known.find(module);
  if (found != known.end()) return found->second;
  const std::string command =
      std::string(kSystemPython) + " -c 'import " + module + "' >/dev/null 2>&1";
  const bool can = std::system(command.c_str()) == 0;
  known[module] = can;
  return can;
}

}  // namespace tarvex::test
