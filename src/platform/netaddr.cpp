#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> list;
  struct ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return list;
  for (auto* it = head; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    list.push_back({it->ifa_name != nullptr ? it->ifa_name : "", text,
                    (it->ifa_flags & IFF_UP) != 0, (it->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(head);
  return list;
}

std::string JoinNetworkAddresses(const std::vector<InterfaceAddress>& list) {
  std::string joined;
  for (const auto& entry : list) {
    if (!entry.up || entry.loopback || entry.address.rfind("127.", 0) == 0) continue;
    if (!joined.empty()) joined += ' ';
    joined += entry.address;
  }
  return joined;
}

std::string LocalIPv4Addresses() {
  return JoinNetworkAddresses(ListInterfaceAddresses());
}

}  // namespace platform
