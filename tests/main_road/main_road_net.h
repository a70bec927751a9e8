// The main-road test's own network: the whole process (the monitor's threads, the stand-ins it
// starts, the P2P library's sockets) lives in a network namespace of its own, entered before any
// thread starts, so that the browser in a second namespace reaches the monitor over a veth pair
// as a phone on the house's network would, and nothing of the host's network is touched.
#ifndef MAIN_ROAD_NET_H
#define MAIN_ROAD_NET_H

#include <string>

namespace main_road {

// The monitor's and the viewer's addresses on the veth pair.
constexpr const char *DEV_IP = "10.205.0.1";
constexpr const char *VIEW_IP = "10.205.0.2";
constexpr const char *DEV_IF = "mrd";
constexpr const char *VIEW_IF = "mrv";

// Called first in main: moves the process into a fresh namespace with loopback up; false (and
// the process stays where it was) when namespaces cannot be made here.
bool net_enter(void);
// True when net_enter succeeded.
bool net_own(void);
// The name under which "ip netns" reaches the viewer's namespace.
const std::string &net_view_name(void);
// Makes the viewer's namespace and the veth pair between the two; true when both ends are up.
bool net_view_make(void);
// Removes the viewer's namespace (the process's own goes with it).
void net_release(void);

}  // namespace main_road

#endif
