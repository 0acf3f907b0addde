/*
 * Sets an environment variable for tests, and an empty value removes it.
 */
#include "tests/service_host/test_env.h"

#include <cstdlib>

namespace ferrow::testing {

void SetEnvironment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace ferrow::testing
