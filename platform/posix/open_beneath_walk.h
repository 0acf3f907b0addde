// The component-by-component open that OpenFileBeneath falls back to where the kernel has
// no openat2 (before 5.6, or refused by a seccomp filter); the tests run both.
#pragma once

#include <string_view>

#include "platform/open_beneath.h"

namespace ferrow::platform {

OpenedEntry OpenFileBeneathByWalk(const OpenedEntry& folder, std::string_view relative,
                                  OpenBeneathOptions options);

}  // namespace ferrow::platform
