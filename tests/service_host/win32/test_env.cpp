/*
 * Sets or removes a variable through the C runtime's _putenv_s.
 */
#include "tests/service_host/test_env.h"

#include <cstdlib>

namespace ferrow::testing {

void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

}  // namespace ferrow::testing
