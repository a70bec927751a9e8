/*
 * Turns the library's numeric error codes into readable English text. A constant table pairs codes
 * with messages, and the lookup scans it and formats the outcome into a buffer the caller owns.
 * Nothing is allocated and no state is kept between calls, so threads with separate buffers can
 * call it at the same time.
 */
#include "vamo_p2p/vamo_p2p_errno.h"

#include <cstdio>

namespace {

// The text points at a string literal, so it lives as long as the program and is not freed.
struct err_text {
    int code;
    const char *text;
};

// The lookup compares codes one by one, so rows may stand in whatever order; if two shared a code,
// the earlier one would win.
constexpr err_text k_err_texts[] = {
    {VAMO_P2P_EINSTUNMSG, "Invalid STUN message (VAMO_P2P_EINSTUNMSG)"},
    {VAMO_P2P_EINSTUNMSGLEN, "Invalid STUN message length (VAMO_P2P_EINSTUNMSGLEN)"},
    {VAMO_P2P_EINSTUNMSGTYPE, "Invalid or unexpected STUN message type (VAMO_P2P_EINSTUNMSGTYPE)"},
    {VAMO_P2P_ESTUNTIMEDOUT, "STUN transaction has timed out (VAMO_P2P_ESTUNTIMEDOUT)"},
    {VAMO_P2P_ESTUNTOOMANYATTR, "Too many STUN attributes (VAMO_P2P_ESTUNTOOMANYATTR)"},
    {VAMO_P2P_ESTUNINATTRLEN, "Invalid STUN attribute length (VAMO_P2P_ESTUNINATTRLEN)"},
    {VAMO_P2P_ESTUNDUPATTR, "Found duplicate STUN attribute (VAMO_P2P_ESTUNDUPATTR)"},
    {VAMO_P2P_ESTUNFINGERPRINT, "STUN FINGERPRINT verification failed (VAMO_P2P_ESTUNFINGERPRINT)"},
    {VAMO_P2P_ESTUNMSGINTPOS,
     "Invalid STUN attribute after MESSAGE-INTEGRITY (VAMO_P2P_ESTUNMSGINTPOS)"},
    {VAMO_P2P_ESTUNFINGERPOS, "Invalid STUN attribute after FINGERPRINT (VAMO_P2P_ESTUNFINGERPOS)"},
    {VAMO_P2P_ESTUNNOMAPPEDADDR,
     "STUN (XOR-)MAPPED-ADDRESS attribute not found (VAMO_P2P_ESTUNNOMAPPEDADDR)"},
    {VAMO_P2P_ESTUNIPV6NOTSUPP, "STUN IPv6 attribute not supported (VAMO_P2P_ESTUNIPV6NOTSUPP)"},
    {VAMO_P2P_EINVAF, "Invalid address family value in STUN message (VAMO_P2P_EINVAF)"},
    {VAMO_P2P_ESTUNINSERVER,
     "Invalid STUN server or server not configured (VAMO_P2P_ESTUNINSERVER)"},
    {VAMO_P2P_ESTUNDESTROYED, "STUN object has been destoyed (VAMO_P2P_ESTUNDESTROYED)"},
    {VAMO_P2P_ENOICE, "ICE session not available (VAMO_P2P_ENOICE)"},
    {VAMO_P2P_EICEINPROGRESS, "ICE check is in progress (VAMO_P2P_EICEINPROGRESS)"},
    {VAMO_P2P_EICEFAILED, "ICE connectivity check has failed (VAMO_P2P_EICEFAILED)"},
    {VAMO_P2P_EICEMISMATCH,
     "Default destination does not match any ICE candidates (VAMO_P2P_EICEMISMATCH)"},
    {VAMO_P2P_EICEINCOMPID, "Invalid ICE component ID (VAMO_P2P_EICEINCOMPID)"},
    {VAMO_P2P_EICEINCANDID, "Invalid ICE candidate ID (VAMO_P2P_EICEINCANDID)"},
    {VAMO_P2P_EICEINSRCADDR, "Source address mismatch (VAMO_P2P_EICEINSRCADDR)"},
    {VAMO_P2P_EICEMISSINGSDP, "Missing ICE SDP attribute (VAMO_P2P_EICEMISSINGSDP)"},
    {VAMO_P2P_EICEINCANDSDP, "Invalid SDP candidate attribute (VAMO_P2P_EICEINCANDSDP)"},
    {VAMO_P2P_EICENOHOSTCAND, "No host candidate associated with srflx (VAMO_P2P_EICENOHOSTCAND)"},
    {VAMO_P2P_EICENOMTIMEOUT,
     "Controlled timed-out waiting for  Controlling  to send nominated check "
     "(VAMO_P2P_EICENOMTIMEOUT)"},
    {VAMO_P2P_ETURNINTP, "Invalid or unsupported TURN transport (VAMO_P2P_ETURNINTP)"},
};

}  // namespace

// Output is cut to fit and still terminated: with size 5, "Success" arrives as "Succ" plus the
// terminator.
void vamo_p2p_strerror(int code, char *buf, size_t size)
{
    // With size zero there is no room even for the terminator, so the buffer is left untouched.
    if (!buf || size == 0)
        return;
    if (code == VAMO_P2P_SUCCESS) {
        snprintf(buf, size, "Success");
        return;
    }
    // Success was answered above and needs no row here.
    for (const err_text &e : k_err_texts) {
        if (e.code == code) {
            snprintf(buf, size, "%s", e.text);
            return;
        }
    }
    // A code without a row still yields a usable text that keeps its number for the log.
    snprintf(buf, size, "Unknown vamo p2p error %d", code);
}
