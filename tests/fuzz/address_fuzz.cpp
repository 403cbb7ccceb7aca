// The check of a node's address before it goes into ssh's "root@ADDRESS": a
// text it takes holds nothing that could add a user, an option, a path or a
// second word, and the resolver's own numeric reading (getaddrinfo without
// any lookup) takes it as an address of its family; an IPv6 literal the
// resolver takes is taken too.
#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "text/address.h"

namespace {

bool numericHost(const std::string& text, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const bool taken = tarnfold::isAddressLiteral(text);
  const std::string whole(text);
  if (taken) {
    FUZZ_CHECK(!text.empty() && text.front() != '-');
    for (char c : text) {
      const unsigned char b = static_cast<unsigned char>(c);
      FUZZ_CHECK(b > 0x20 && b < 0x7f && c != '@' && c != '/' && c != '\'' && c != '"');
    }
    const std::string host = whole.substr(0, whole.find('%'));
    const bool v6 = host.find(':') != std::string::npos;
    FUZZ_CHECK(numericHost(host, v6 ? AF_INET6 : AF_INET));
    FUZZ_CHECK(v6 || host.size() == whole.size());
  }
  if (whole.find('\0') == std::string::npos && whole.find('%') == std::string::npos &&
      whole.find(':') != std::string::npos && numericHost(whole, AF_INET6))
    FUZZ_CHECK(taken);
  return 0;
}
