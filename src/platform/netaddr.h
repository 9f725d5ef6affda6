// The machine's own IPv4 addresses, taken from its network interfaces. The
// host-name resolver is no use here: on Debian it answers 127.0.1.1 from
// /etc/hosts, which would make a networked device look offline.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct InterfaceAddress {
  std::string interface;
  std::string address;  // dotted decimal
  bool up = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in interface order (getifaddrs).
std::vector<InterfaceAddress> ListInterfaceAddresses();

// The addresses that reach the network: interfaces that are up and not
// loopback, no 127.x address; in the given order, separated by one space.
std::string JoinNetworkAddresses(const std::vector<InterfaceAddress>& list);

// JoinNetworkAddresses of this machine; empty without network.
std::string LocalIPv4Addresses();

// True when an interface other than loopback is up, with or without an
// address: an adapter that has lost its network (cable pulled, out of
// range) rather than none at all.
bool NetworkAdapterUp();

// A descriptor that becomes readable when an interface or an IPv4 address
// comes or goes (the kernel's routing messages), so that a change can be
// waited for without looking again and again; -1 where the system offers
// none. ReadNetworkChanges takes what has arrived without waiting;
// CloseNetworkChanges closes it.
int OpenNetworkChanges();
void ReadNetworkChanges(int fd);
void CloseNetworkChanges(int fd);

}  // namespace platform
