// Start-up of the cloud code's operating-system adapter, called first by the device core.
#pragma once

// Platform hook run before anything else; nothing to do on this board. 0.
int uni_platform_pre_init(void);
// Log (level 4, 1024-byte lines, standard output), DNS cache, memory pool, the JSON library's
// allocation hooks and the clock, in this order; the first non-zero status stops it and is
// returned (a second run stops at the DNS cache with -1).
int adapter_platform_init(void);
