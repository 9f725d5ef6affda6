/*
 * Reads interface data with getifaddrs for address lists and an adapter check, and watches for
 * changes through a netlink routing socket. ListInterfaceAddresses feeds JoinNetworkAddresses, and
 * LocalIPv4Addresses chains the two. The caller opens the change descriptor, drains it after each
 * wake-up and closes it at the end.
 */
#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> list;
  struct ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return list;
  for (auto* it = head; it != nullptr; it = it->ifa_next) {
    // Entries without an address or of another family, IPv6 and link-level ones among them, are
    // skipped.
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
    // The "127." test also drops loopback-range addresses on an interface not flagged loopback.
    // Two up, non-loopback entries with lo between them give the two addresses joined by one
    // space.
    if (!entry.up || entry.loopback || entry.address.rfind("127.", 0) == 0) continue;
    if (!joined.empty()) joined += ' ';
    joined += entry.address;
  }
  return joined;
}

std::string LocalIPv4Addresses() {
  return JoinNetworkAddresses(ListInterfaceAddresses());
}

bool NetworkAdapterUp() {
  struct ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return false;
  bool up = false;
  // Every interface has an entry of some family (the link's own on Linux),
  // also one without an address.
  for (auto* it = head; it != nullptr && !up; it = it->ifa_next) {
    // The loop stops at the first up, non-loopback interface.
    up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_LOOPBACK) == 0;
  }
  ::freeifaddrs(head);
  return up;
}

int OpenNetworkChanges() {
  // Non-blocking, so draining it never waits.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Subscribes to link changes and IPv4 address changes only.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ReadNetworkChanges(int fd) {
  // Only the news counts, not what it says: the caller looks itself.
  char buffer[8192];
  // Drains until recv returns 0 or fails, which for an empty non-blocking socket means EAGAIN; a
  // -1 descriptor reads nothing.
  while (fd >= 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

void CloseNetworkChanges(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
