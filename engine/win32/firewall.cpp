// The Windows firewall through its COM interface (INetFwPolicy2, Windows Vista and later).
// Modern Windows has no limit of half-open connections any more, so there is none to read
// or raise.
#include "engine/firewall.h"

#include <windows.h>

#include <netfw.h>
#include <oleauto.h>

#include "engine/firewall_rules.h"
#include "platform/win32/wide.h"

namespace lumora {
namespace {
using ferrow::platform::Wide;

// COM on the calling thread for the duration of one call; a thread that runs COM in another
// mode already keeps it.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// One reference to a COM object, released at the end of its scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : value_(SysAllocString(text.c_str())) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }
  BSTR* out() { return &value_; }

 private:
  BSTR value_ = nullptr;
};

FirewallResult FromFailure(HRESULT result) {
  return result == E_ACCESSDENIED || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
             ? FirewallResult::kAccessDenied
             : FirewallResult::kUnavailable;
}

// True when `rules` holds a rule named `name` for `program` (compared without letter case,
// as Windows compares paths).
bool HasRule(INetFwRules* rules, const Bstr& name, const std::wstring& program) {
  ComPtr<INetFwRule> rule;
  if (FAILED(rules->Item(name.get(), rule.out())) || rule.get() == nullptr) return false;
  Bstr application;
  if (FAILED(rule->get_ApplicationName(application.out())) || application.get() == nullptr) {
    return false;
  }
  return CompareStringOrdinal(application.get(), -1, program.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Removes every rule called `name` (the firewall keeps several of one name); bounded, in
// case a firewall reports a removal it did not make.
HRESULT RemoveRules(INetFwRules* rules, const Bstr& name) {
  for (int i = 0; i < 64; ++i) {
    ComPtr<INetFwRule> rule;
    if (FAILED(rules->Item(name.get(), rule.out())) || rule.get() == nullptr) return S_OK;
    const HRESULT result = rules->Remove(name.get());
    if (FAILED(result)) return result;
  }
  return S_OK;
}

HRESULT AddRule(INetFwRules* rules, const FirewallRule& wanted) {
  const Bstr name(Wide(wanted.name));
  const Bstr application(Wide(wanted.program));
  const Bstr ports(Wide(wanted.local_ports));
  const Bstr remote(Wide(wanted.remote_addresses));
  if (name.get() == nullptr || application.get() == nullptr || ports.get() == nullptr ||
      remote.get() == nullptr) {
    return E_OUTOFMEMORY;
  }
  HRESULT result = RemoveRules(rules, name);
  if (FAILED(result)) return result;
  ComPtr<INetFwRule> rule;
  result = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(INetFwRule), rule.out_void());
  if (FAILED(result)) return result;
  // The protocol before the ports: a rule for any protocol has no ports.
  const HRESULT steps[] = {
      rule->put_Name(name.get()),
      rule->put_ApplicationName(application.get()),
      rule->put_Protocol(wanted.protocol),
      rule->put_LocalPorts(ports.get()),
      rule->put_RemoteAddresses(remote.get()),
      rule->put_Direction(NET_FW_RULE_DIR_IN),
      rule->put_Action(NET_FW_ACTION_ALLOW),
      rule->put_Profiles(NET_FW_PROFILE2_ALL),
      rule->put_Enabled(VARIANT_TRUE),
  };
  for (const HRESULT step : steps) {
    if (FAILED(step)) return step;
  }
  result = rules->Add(rule.get());
  if (FAILED(result)) return result;
  // A firewall that accepted the rule but cannot show it again did not store it.
  return HasRule(rules, name, Wide(wanted.program)) ? S_OK : E_FAIL;
}

}  // namespace

FirewallResult AllowProgramThroughFirewall(const std::string& executable,
                                           const std::string& rule_name, std::int32_t p2p_port,
                                           std::int32_t command_port) {
  const ComScope com;
  if (!com.Usable()) return FirewallResult::kUnavailable;

  ComPtr<INetFwPolicy2> policy;
  HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(INetFwPolicy2), policy.out_void());
  if (FAILED(result)) return FromFailure(result);
  ComPtr<INetFwRules> rules;
  result = policy->get_Rules(rules.out());
  if (FAILED(result) || rules.get() == nullptr) return FromFailure(result);

  // The one rule of earlier versions let in every protocol and port from anywhere.
  const Bstr old_rule(Wide(rule_name));
  if (old_rule.get() == nullptr) return FirewallResult::kUnavailable;
  result = RemoveRules(rules.get(), old_rule);
  if (FAILED(result)) return FromFailure(result);
  for (const FirewallRule& rule : FirewallRulesFor(executable, rule_name, p2p_port, command_port)) {
    result = AddRule(rules.get(), rule);
    if (FAILED(result)) return FromFailure(result);
  }
  return FirewallResult::kAllowed;
}

std::int32_t HalfOpenConnectionLimit() {
  return 0;
}

bool ChangeHalfOpenConnectionLimit(std::int32_t /*limit*/) {
  return false;
}

}  // namespace lumora
