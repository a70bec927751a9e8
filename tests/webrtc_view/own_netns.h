// Set by the test program's entry when the process runs in a network namespace of its own.
#ifndef OWN_NETNS_H
#define OWN_NETNS_H

extern bool g_own_netns;

#endif
