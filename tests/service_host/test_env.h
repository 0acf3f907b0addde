// Environment variables for the service host's tests (each platform's own call).
#pragma once

#include <string>

namespace ferrow::testing {

// Sets (or, with an empty value, removes) a variable of this process's environment, which
// programs started afterwards inherit.
void SetEnvironment(const std::string& name, const std::string& value);

}  // namespace ferrow::testing
