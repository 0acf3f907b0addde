// Outside Windows the engine opens no firewall and the system has no half-open limit: the
// café PC's own firewall configuration is the operator's business.
#include "engine/firewall.h"

namespace lumora {

FirewallResult AllowProgramThroughFirewall(const std::string& /*executable*/,
                                           const std::string& /*rule_name*/,
                                           std::int32_t /*p2p_port*/,
                                           std::int32_t /*command_port*/) {
  return FirewallResult::kAllowed;
}

std::int32_t HalfOpenConnectionLimit() {
  return 0;
}

bool ChangeHalfOpenConnectionLimit(std::int32_t /*limit*/) {
  return true;
}

}  // namespace lumora
