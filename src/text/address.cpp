#include "text/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace tarnfold {

namespace {

// The interface names the kernel gives or accepts in practice; a zone is
// passed on to ssh as part of the host, so nothing that could end it there.
bool isZone(std::string_view zone) {
  if (zone.empty() || zone.size() > 15 || zone.front() == '-') return false;
  for (char c : zone) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool isAddressLiteral(std::string_view text) {
  // Longer than any address with its zone; also keeps inet_pton's input
  // small.
  if (text.empty() || text.size() > 64) return false;
  // inet_pton reads a C string: a NUL inside would end it early.
  if (text.find('\0') != std::string_view::npos) return false;
  in_addr v4{};
  const std::string whole(text);
  if (::inet_pton(AF_INET, whole.c_str(), &v4) == 1) return true;
  const size_t percent = whole.find('%');
  if (percent != std::string::npos && !isZone(text.substr(percent + 1))) return false;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, whole.substr(0, percent).c_str(), &v6) == 1;
}

}  // namespace tarnfold
