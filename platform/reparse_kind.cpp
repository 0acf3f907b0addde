#include "platform/reparse_kind.h"

namespace ferrow::platform {
namespace {

constexpr std::uint32_t kNameSurrogateBit = 0x20000000;  // IsReparseTagNameSurrogate

// "\??\Volume{...}\": a volume's name, where a junction names a folder ("\??\C:\...").
bool NamesVolume(std::u16string_view target) {
  constexpr std::u16string_view kPrefix = u"\\??\\Volume{";
  if (target.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char16_t c = target[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    char16_t p = kPrefix[i];
    if (p >= u'a' && p <= u'z') p = static_cast<char16_t>(p - u'a' + u'A');
    if (c != p) return false;
  }
  return true;
}

}  // namespace

ReparseKind ClassifyReparse(std::uint32_t attributes, std::uint32_t tag,
                            std::u16string_view target) {
  if (!(attributes & kAttributeReparsePoint)) return ReparseKind::kNone;
  // No tag (0 is none a file system gives; Wine lists its links so): a link, to be safe.
  if (tag == 0) return ReparseKind::kLink;
  if (!(tag & kNameSurrogateBit)) return ReparseKind::kData;
  if (tag == kTagMountPoint && NamesVolume(target)) return ReparseKind::kMountPoint;
  return ReparseKind::kLink;
}

}  // namespace ferrow::platform
