// The parts of the HTTP request object that both sides share: its settings, URL encoding,
// header lookup and the error table.
#include "platform/http_request.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace ferrow::platform {
namespace {

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The lengths are compared first, so the three-iterator std::equal never reads past the end of b.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only blanks and tabs are skipped at the front, while blanks, tabs, CR and LF are cut at the
// back, so "Host: x\r" yields "x" for the value.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string EncodeUrl(std::string_view url, unsigned code_page) {
  // Pure ASCII text, or code page 65001, passes through as the UTF-8 bytes it already is; anything
  // else is converted with ToCodePage first.
  const bool ascii = std::all_of(url.begin(), url.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string bytes =
      (ascii || code_page == 65001) ? std::string(url) : ToCodePage(url, code_page);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // A '%' followed by two hex digits is kept as an existing escape, and its digits are then
    // copied unchanged as printable bytes. A '%' without them is escaped itself: "100%" gives
    // "100%25".
    if (byte == '%' && i + 2 < bytes.size() && IsHexDigit(bytes[i + 1]) &&
        IsHexDigit(bytes[i + 2])) {
      out += '%';
    } else if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// Scans the block line by line at each LF and returns the first line whose trimmed name matches
// regardless of case. Lines without a colon are passed over; an empty text also results when
// nothing matches.
std::string FindHeader(std::string_view raw_headers, std::string_view name) {
  std::size_t start = 0;
  bool first_line = true;
  while (start < raw_headers.size()) {
    auto end = raw_headers.find('\n', start);
    if (end == std::string_view::npos) end = raw_headers.size();
    const std::string_view line = raw_headers.substr(start, end - start);
    start = end + 1;
    // Only a first line starting with "HTTP/" counts as the status line, so a block without one is
    // read from its first line on.
    const bool status_line = first_line && line.substr(0, 5) == "HTTP/";
    first_line = false;
    if (status_line) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (SameTextIgnoringCase(Trim(line.substr(0, colon)), name)) {
      return std::string(Trim(line.substr(colon + 1)));
    }
  }
  return {};
}

// Keeps only the low 16 bits of the code: 12002 (0x2EE2) becomes 0x80072EE2, which as a signed
// value is -2147012894.
std::int32_t HttpErrorNumber(std::uint32_t winhttp_error) {
  // HRESULT_FROM_WIN32: facility 7 (Win32), severity bit set.
  return static_cast<std::int32_t>(0x80070000u | (winhttp_error & 0xFFFFu));
}

std::string HttpErrorText(std::uint32_t winhttp_error) {
  switch (winhttp_error) {
    case kHttpErrorTimeout:
      return "The operation timed out";
    case kHttpErrorInternal:
      return "An internal error occurred in the HTTP services";
    case kHttpErrorInvalidUrl:
      return "The URL is invalid";
    case kHttpErrorUnrecognizedScheme:
      return "The URL does not use a recognized protocol";
    case kHttpErrorNameNotResolved:
      return "The server name or address could not be resolved";
    case kHttpErrorCannotConnect:
      return "A connection with the server could not be established";
    case kHttpErrorConnectionError:
      return "The connection with the server was terminated abnormally";
    case kHttpErrorInvalidServerResponse:
      return "The server returned an invalid or unrecognized response";
    case kHttpErrorRedirectFailed:
      return "The redirection failed because either the scheme changed or all attempts made "
             "to redirect failed";
    case kHttpErrorSecureFailure:
      return "A security error occurred";
    default:
      // Codes outside the table still get a text, carrying the code in decimal.
      return "HTTP request failed with error " + std::to_string(winhttp_error);
  }
}

// Only fills settings_; a boolean option is on for any nonzero value.
void HttpRequest::SetOption(HttpOption option, std::int32_t value) {
  switch (option) {
    case HttpOption::kUrlCodePage:
      settings_.code_page = static_cast<unsigned>(value);
      break;
    case HttpOption::kEnableHttpsToHttpRedirects:
      settings_.https_to_http = value != 0;
      break;
    case HttpOption::kEnableHttp11:
      settings_.http11 = value != 0;
      break;
  }
}

// All four limits are overwritten together, so a caller changing one must pass the others again.
void HttpRequest::SetTimeouts(std::uint32_t resolve_ms, std::uint32_t connect_ms,
                              std::uint32_t send_ms, std::uint32_t receive_ms) {
  settings_.resolve_ms = resolve_ms;
  settings_.connect_ms = connect_ms;
  settings_.send_ms = send_ms;
  settings_.receive_ms = receive_ms;
}

}  // namespace ferrow::platform
