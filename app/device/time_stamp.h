// Millisecond time stamps compared on their low 32 bits, as the device keeps them. The
// difference is taken modulo 2^32 and read as signed, so a pair that straddles the wrap of the
// low word still gives the small distance between them.
#pragma once

#include <cstdint>

inline uint32_t time_ms_low32_absdiff(uint64_t a, uint64_t b)
{
    int32_t d = int32_t(uint32_t(a) - uint32_t(b));
    return d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d);
}
