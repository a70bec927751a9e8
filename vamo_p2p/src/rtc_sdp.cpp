/*
 * Builds, reads and matches the session descriptions that two WebRTC-style peers exchange for
 * audio, video and an application section. A description starts with rtc_sdp_init, gets its codecs
 * from the add functions and becomes text in rtc_sdp_write. Text from the peer goes line by line
 * through rtc_sdp_parse into a second description, and rtc_sdp_negotiate then compares the two and
 * fills the audio_sel, video_sel, rtx_sel and app_sel fields. An answer is written from those
 * selected fields, so negotiation has to come first, while an offer lists the codecs that were
 * added.
 */
#include "vamo_p2p/rtc_sdp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "board/board.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

// Payload type 0 is the static RTP number for PCMU at 8000 Hz mono. rtc_sdp_add_audio_codec starts
// each entry from this template.
const rtc_sdp_audio_fmt_t default_audio_rtpmaps = {"PCMU", 0, 0, 8000, 1};

namespace {

// Counts the blank before each mid as well, so the mids "0", "1" and "2" use 6 of the 63
// characters.
constexpr size_t k_bundle_max = 63;   // the BUNDLE mid list
// Leading blanks count too: two-digit payload types take 3 characters each, so 42 of them fit.
constexpr size_t k_pt_list_max = 127; // each payload or format list
// Mids after the third on a BUNDLE line get no media entry when parsed.
constexpr int k_bundle_mids = 3;
// Rows of the token array in parse_line. It must not drop below k_bundle_mids, the largest count
// requested from split_tokens there.
constexpr int k_tokens_max = 4;
constexpr int k_token_len = 256;
constexpr char k_media_proto[] = "UDP/TLS/RTP/SAVPF";

// Bounded copy that always terminates; a null source gives an empty text.
void copy_text(char *dst, size_t size, const char *src)
{
    // The size must be at least 1, because size - 1 would wrap around at 0. Longer text is cut
    // without any signal to the caller.
    size_t n = src ? strnlen(src, size - 1) : 0;
    // A null source arrives here with n equal to 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// Takes the size from the array type, so passing a plain pointer as destination fails to compile
// instead of using a wrong size.
template <size_t N>
void copy_text(char (&dst)[N], const char *src)
{
    copy_text(dst, N, src);
}

const char *dir_text(int32_t dir)
{
    switch (dir) {
    case RTC_SDP_DIR_NONE: return "none";
    case RTC_SDP_DIR_SENDONLY: return "sendonly";
    case RTC_SDP_DIR_RECVONLY: return "recvonly";
    case RTC_SDP_DIR_SENDRECV: return "sendrecv";
    default: return "";
    }
}

// A role that is neither active nor passive is written as actpass, which leaves the choice of DTLS
// side to the peer.
const char *role_text(int32_t role)
{
    if (role == RTC_SDP_ROLE_ACTIVE)
        return "active";
    if (role == RTC_SDP_ROLE_PASSIVE)
        return "passive";
    return "actpass";
}

// Appends formatted text to a buffer; remembers when anything did not fit.
struct writer {
    char *buf;
    size_t size;
    size_t len = 0;
    bool full = false;

    // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Once something was dropped, later and shorter lines must not slip in behind the gap, so
        // the writer stays closed.
        if (full)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it needed without the terminator. With 10 bytes left, a 10
        // character text has already lost its last character, so equality counts as full. len
        // stays at the end of the last complete piece.
        if (n < 0 || static_cast<size_t>(n) >= size - len) {
            full = true;
            return;
        }
        len += static_cast<size_t>(n);
    }
};

// " %d" per value into out; false when the list would exceed its limit.
bool pt_list(char *out, const std::vector<int> &values)
{
    // The caller's buffer must hold k_pt_list_max + 1 bytes. An empty vector gives an empty text
    // and counts as success.
    size_t len = 0;
    out[0] = '\0';
    for (int v : values) {
        // The blank in front of each value lets the list follow the protocol name directly: 96 and
        // 97 become " 96 97".
        int n = snprintf(out + len, k_pt_list_max + 1 - len, " %d", v);
        if (n < 0 || static_cast<size_t>(n) >= k_pt_list_max + 1 - len)
            return false;
        len += static_cast<size_t>(n);
    }
    return true;
}

void write_transport(writer &w, const rtc_sdp_t *sdp)
{
    // Port 9 and the all-zero address are the usual placeholders under trickle ICE, where the real
    // addresses travel as candidates. Stored candidates are not written into the text.
    w.add("c=IN IP4 0.0.0.0\r\n");
    w.add("a=rtcp:9 IN IP4 0.0.0.0\r\n");
    w.add("a=ice-ufrag:%s\r\n", sdp->ice_ufrag);
    w.add("a=ice-pwd:%s\r\n", sdp->ice_pwd);
    w.add("a=ice-options:trickle\r\n");
}

void write_media_head(writer &w, const rtc_sdp_t *sdp, const rtc_sdp_media_t &m, int32_t dir,
                      const char *track)
{
    // Only audio and video use this head. The application section calls write_transport itself and
    // carries the AES key in place of the fingerprint and setup lines.
    write_transport(w, sdp);
    w.add("a=fingerprint:%s\r\n", sdp->fingerprint);
    w.add("a=setup:%s\r\n", role_text(sdp->role));
    w.add("a=mid:%s\r\n", m.mid);
    w.add("a=%s\r\n", dir_text(dir));
    // The stream id comes first and must equal the one in the msid-semantic line, since parse_line
    // ignores an msid with another stream.
    w.add("a=msid:%s %s\r\n", sdp->stream_id, track);
    w.add("a=rtcp-mux\r\n");
}

bool write_audio(writer &w, const rtc_sdp_t *sdp, const rtc_sdp_media_t &m, bool offer)
{
    std::vector<int> pts;
    if (offer) {
        for (const auto &c : sdp->audio_codecs)
            pts.push_back(c.pt);
    } else {
        // Set by negotiate_audio, so an answer names exactly one format, under the payload number
        // the peer gave it.
        pts.push_back(sdp->audio_sel.pt);
    }
    char list[k_pt_list_max + 1];
    if (!pt_list(list, pts))
        return false;
    w.add("m=%s 9 %s%s\r\n", "audio", k_media_proto, list);
    write_media_head(w, sdp, m, sdp->audio_dir, sdp->audio_track_id);
    if (offer) {
        // The channel count is left out here. parse_rtpmap reads a missing count as 1, so a mono
        // codec survives the round trip.
        for (const auto &c : sdp->audio_codecs)
            w.add("a=rtpmap:%d %s/%d\r\n", c.pt, c.name, c.clock);
    } else {
        w.add("a=rtpmap:%d %s/%d\r\n", sdp->audio_sel.pt, sdp->audio_sel.name, sdp->audio_sel.clock);
    }
    // Offer and answer both take the SSRC from audio_sel, not from the codec entries listed above.
    w.add("a=ssrc:%u cname:%s\r\n", sdp->audio_sel.ssrc, sdp->cname);
    return true;
}

void write_video_format(writer &w, const rtc_sdp_video_fmt_t &f)
{
    w.add("a=rtpmap:%d %s/%d\r\n", f.pt, f.name, f.clock);
    // These feedback lines let the receiver ask for a fresh key frame (fir, pli) or for lost
    // packets to be sent again (nack).
    w.add("a=rtcp-fb:%d ccm fir\r\n", f.pt);
    w.add("a=rtcp-fb:%d nack\r\n", f.pt);
    w.add("a=rtcp-fb:%d nack pli\r\n", f.pt);
    w.add("a=fmtp:%d level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=%s\r\n", f.pt,
          f.profile_level_id);
}

bool is_rtx(const char *name) { return strcasecmp(name, "rtx") == 0; }

bool write_video(writer &w, const rtc_sdp_t *sdp, const rtc_sdp_media_t &m, bool offer)
{
    std::vector<int> pts;
    if (offer) {
        for (const auto &c : sdp->video_codecs)
            pts.push_back(c.pt);
    } else {
        pts.push_back(sdp->video_sel.pt);
        // A payload type of -1 means no retransmission format. Zero could not serve as the mark
        // because it is a valid payload type.
        if (sdp->rtx_sel.pt != -1)
            pts.push_back(sdp->rtx_sel.pt);
    }
    char list[k_pt_list_max + 1];
    if (!pt_list(list, pts))
        return false;
    w.add("m=%s 9 %s%s\r\n", "video", k_media_proto, list);
    write_media_head(w, sdp, m, sdp->video_dir, sdp->video_track_id);
    if (offer) {
        for (const auto &c : sdp->video_codecs) {
            // A retransmission format has no codec parameters of its own; its apt value names the
            // payload type it repeats.
            if (is_rtx(c.name)) {
                w.add("a=rtpmap:%d rtx/%d\r\n", c.pt, c.clock);
                w.add("a=fmtp:%d apt=%d\r\n", c.pt, c.apt);
            } else {
                write_video_format(w, c);
            }
        }
    } else {
        write_video_format(w, sdp->video_sel);
        if (sdp->rtx == RTC_SDP_RTX_ON) {
            w.add("a=rtpmap:%d rtx/%d\r\n", sdp->rtx_sel.pt, sdp->rtx_sel.clock);
            // If the peer numbered video 96 and retransmission 97, this gives "a=fmtp:97 apt=96".
            w.add("a=fmtp:%d apt=%d\r\n", sdp->rtx_sel.pt, sdp->video_sel.pt);
        }
    }
    if (sdp->rtx == RTC_SDP_RTX_ON) {
        // The order matters: the media SSRC comes first and the retransmission SSRC second, which
        // is how parse_line assigns them.
        w.add("a=ssrc-group:FID %u %u\r\n", sdp->video_sel.ssrc, sdp->rtx_sel.ssrc);
        w.add("a=ssrc:%u cname:%s\r\n", sdp->video_sel.ssrc, sdp->cname);
        w.add("a=ssrc:%u cname:%s\r\n", sdp->rtx_sel.ssrc, sdp->cname);
    } else {
        w.add("a=ssrc:%u cname:%s\r\n", sdp->video_sel.ssrc, sdp->cname);
    }
    return true;
}

bool write_application(writer &w, const rtc_sdp_t *sdp, const rtc_sdp_media_t &m, bool offer)
{
    std::vector<int> formats;
    if (offer) {
        for (const auto &a : sdp->apps)
            formats.push_back(a.format);
    } else {
        formats.push_back(sdp->app_sel.format);
    }
    char list[k_pt_list_max + 1];
    if (!pt_list(list, formats))
        return false;
    w.add("m=%s 9 %s%s\r\n", "application", RTC_SDP_APP_KIND, list);
    write_transport(w, sdp);
    // The key travels as hex text, as rtc_sdp_set_aes_key stored it.
    w.add("a=aes-key:%s\r\n", sdp->aes_key);
    w.add("a=mid:%s\r\n", m.mid);
    if (offer) {
        // Unlike the media formats, name and channel count are separated by a blank and there is
        // no clock.
        for (const auto &a : sdp->apps)
            w.add("a=rtpmap:%d %s %d\r\n", a.format, a.name, a.channels);
    } else {
        w.add("a=rtpmap:%d %s %d\r\n", sdp->app_sel.format, sdp->app_sel.name, sdp->app_sel.channels);
    }
    // Carries the video SSRC. When parse_ssrc reads this line in an application section, it stores
    // only the cname.
    w.add("a=ssrc:%u cname:%s\r\n", sdp->video_sel.ssrc, sdp->cname);
    return true;
}

// Splits text at blanks into at most max bounded tokens; returns the count.
int split_tokens(const char *text, char tokens[][k_token_len], int max)
{
    // The array must have at least max rows. Text after the last wanted token is ignored.
    int n = 0;
    const char *p = text;
    while (n < max) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        size_t len = strcspn(p, " \t");
        // A token over 255 characters is cut, yet p later moves on by the full length, so the
        // cut-off tail does not show up as the next token.
        size_t keep = len < k_token_len - 1 ? len : k_token_len - 1;
        memcpy(tokens[n], p, keep);
        tokens[n][keep] = '\0';
        n++;
        p += len;
    }
    return n;
}

// Sets rest only on a match, to the text right after the prefix. Any blank there stays, and
// split_tokens skips it.
bool starts(const char *line, const char *prefix, const char **rest)
{
    size_t n = strlen(prefix);
    if (strncmp(line, prefix, n) != 0)
        return false;
    *rest = line + n;
    return true;
}

// Calls f with each blank-separated token after marker in line.
template <typename F>
void each_format(const char *line, const char *marker, F f)
{
    const char *p = strstr(line, marker);
    if (!p)
        return;
    // Searching for the end of the protocol name skips the port, which would otherwise be read as
    // the first format number.
    p += strlen(marker);
    while (*p) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        // strtol leaves end at p when there is no number. Without this exit p would stop advancing
        // and the loop would not end.
        if (end == p)
            break;
        f(static_cast<int>(v));
        p = end;
    }
}

// Lives for one rtc_sdp_parse call. The same attribute line means different things after different
// m= lines, so the last section seen has to be remembered.
struct parse_state {
    char section = '-';  // 'a' audio, 'v' video, 'd' application, '-' before any
};

void parse_rtpmap(rtc_sdp_t *sdp, const parse_state &st, const char *rest)
{
    // "<pt> <name>/<clock>[/<channels>]" or "<format> <name> <channels>"
    char work[k_token_len];
    // strtok_r writes terminators into its input, so it works on a copy. "96 H264/90000" splits
    // into 96, H264 and 90000, with channels left null.
    copy_text(work, rest);
    char *save = nullptr;
    char *pt = strtok_r(work, " ", &save);
    char *name = pt ? strtok_r(nullptr, "/ ", &save) : nullptr;
    char *clock = name ? strtok_r(nullptr, "/ ", &save) : nullptr;
    char *channels = clock ? strtok_r(nullptr, "/ ", &save) : nullptr;
    // The update functions change only entries that the m= line created, so an rtpmap for an
    // unlisted payload type has no effect.
    if (st.section == 'a') {
        if (pt && name && clock)
            rtc_sdp_update_audio_codec(sdp, atoi(pt), name, clock, channels ? channels : "1");
    } else if (st.section == 'v') {
        if (pt && name && clock)
            rtc_sdp_update_video_codec(sdp, atoi(pt), name, clock);
    } else if (st.section != 'd') {
        P2P_LOGW("got invalid rtpmap, m = %c\n", st.section);
    }
}

void parse_ssrc(rtc_sdp_t *sdp, const parse_state &st, const char *rest)
{
    char *end = nullptr;
    unsigned long v = strtoul(rest, &end, 10);
    // No digits at the start means there is no SSRC to store, and the cname is skipped as well.
    if (end == rest)
        return;
    uint32_t ssrc = static_cast<uint32_t>(v);
    if (st.section == 'a') {
        // Zero marks a free slot. The first SSRC line of a section fills the main slot and the
        // next one the second; further ones change neither.
        if (sdp->audio_sel.ssrc == 0)
            sdp->audio_sel.ssrc = ssrc;
        else if (sdp->audio_ssrc2 == 0)
            sdp->audio_ssrc2 = ssrc;
    } else if (st.section == 'v') {
        if (sdp->video_sel.ssrc == 0)
            sdp->video_sel.ssrc = ssrc;
        else if (sdp->rtx_sel.ssrc == 0)
            sdp->rtx_sel.ssrc = ssrc;
    }
    // Taken in any section and up to the end of the line; the last one read wins.
    const char *cname = strstr(end, "cname:");
    if (cname)
        copy_text(sdp->cname, cname + strlen("cname:"));
}

void parse_line(rtc_sdp_t *sdp, parse_state &st, const char *line)
{
    char tok[k_tokens_max][k_token_len];
    const char *rest = nullptr;
    // Must come before the msid lines, because they are compared with the stream id stored here.
    if (starts(line, "a=msid-semantic:", &rest)) {
        if (split_tokens(rest, tok, 2) == 2 && strcmp(tok[0], "WMS") == 0)
            copy_text(sdp->stream_id, tok[1]);
    } else if (starts(line, "a=msid:", &rest)) {
        if (split_tokens(rest, tok, 2) == 2 && strcmp(tok[0], sdp->stream_id) == 0) {
            if (st.section == 'a')
                copy_text(sdp->audio_track_id, tok[1]);
            else if (st.section == 'v')
                copy_text(sdp->video_track_id, tok[1]);
        }
    } else if (starts(line, "a=group:BUNDLE", &rest)) {
        // Creates the media entries with an empty kind, in bundle order. The a=mid line of each
        // section fills in the kind later, and a mid missing from this line gets no entry.
        int n = split_tokens(rest, tok, k_bundle_mids);
        for (int i = 0; i < n; i++)
            rtc_sdp_add_media(sdp, tok[i], "");
    } else if (starts(line, "m=audio", &rest)) {
        st.section = 'a';
        // The null name selects the PCMU template. Payload types other than 0 are refused, so a
        // list of "111 0 8" leaves one entry.
        each_format(line, "SAVPF ", [&](int pt) { rtc_sdp_add_audio_codec(sdp, nullptr, pt, 0, 0, 0); });
    } else if (starts(line, "m=video", &rest)) {
        st.section = 'v';
        // Entries start without name and clock, which the rtpmap lines supply; the list keeps the
        // order of the m= line.
        each_format(line, "SAVPF ", [&](int pt) { rtc_sdp_add_video_codec(sdp, "", pt, 0, 0, ""); });
    } else if (starts(line, "m=application", &rest)) {
        st.section = 'd';
        each_format(line, "vamo ", [&](int f) { rtc_sdp_add_application(sdp, "", f, 0); });
    } else if (starts(line, "a=rtpmap:", &rest)) {
        parse_rtpmap(sdp, st, rest);
    } else if (starts(line, "a=fmtp:", &rest)) {
        // Only the link of a retransmission format is kept: "97 apt=96" sets apt to 96 on entry
        // 97. negotiate_rtx depends on it.
        if (split_tokens(rest, tok, 2) == 2 && strncmp(tok[1], "apt=", 4) == 0) {
            int pt = atoi(tok[0]);
            for (auto &c : sdp->video_codecs)
                if (c.pt == pt)
                    c.apt = atoi(tok[1] + 4);
        }
    } else if (starts(line, "a=ssrc-group:FID", &rest)) {
        // Overwrites both SSRCs, whereas parse_ssrc fills only empty slots. Later ssrc lines
        // therefore leave a nonzero pair from the group as it is.
        if (split_tokens(rest, tok, 2) == 2) {
            uint32_t a = static_cast<uint32_t>(strtoul(tok[0], nullptr, 10));
            uint32_t b = static_cast<uint32_t>(strtoul(tok[1], nullptr, 10));
            if (st.section == 'a') {
                sdp->audio_sel.ssrc = a;
                sdp->audio_ssrc2 = b;
            } else if (st.section == 'v') {
                sdp->video_sel.ssrc = a;
                sdp->rtx_sel.ssrc = b;
            }
        }
    } else if (starts(line, "a=ssrc:", &rest)) {
        parse_ssrc(sdp, st, rest);
    } else if (starts(line, "a=mid:", &rest)) {
        const char *kind = st.section == 'a' ? "audio" : st.section == 'v' ? "video" : RTC_SDP_APP_KIND;
        rtc_sdp_set_media_kind(sdp, rest, kind);
    } else if (starts(line, "a=ice-ufrag:", &rest)) {
        copy_text(sdp->ice_ufrag, rest);
    } else if (starts(line, "a=ice-pwd:", &rest)) {
        copy_text(sdp->ice_pwd, rest);
    } else if (starts(line, "a=fingerprint:", &rest)) {
        copy_text(sdp->fingerprint, rest);
    } else if (starts(line, "a=aes-key:", &rest)) {
        copy_text(sdp->aes_key, rest);
    } else if (starts(line, "a=candidate:", &rest)) {
        // Stores the whole line including its "a=candidate:" prefix.
        rtc_sdp_add_candidate(sdp, line);
    }
}

bool same_name(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

void negotiate_audio(rtc_sdp_t *local, rtc_sdp_t *remote)
{
    // The outer loop runs over the local list, so local preference decides between several common
    // codecs. Without a common codec both selections stay as they were.
    for (const auto &l : local->audio_codecs) {
        for (const auto &r : remote->audio_codecs) {
            if (!same_name(l.name, r.name) || l.clock != r.clock || l.channels != r.channels)
                continue;
            local->audio_sel = l;
            // The peer's number is used for the shared codec, while name, clock and SSRC come from
            // the local entry.
            local->audio_sel.pt = r.pt;
            // Saved first, because the next assignment replaces the whole selection.
            uint32_t parsed = remote->audio_sel.ssrc;
            remote->audio_sel = r;
            // Codec entries carry no SSRC when parsed; keep the one the ssrc lines gave.
            if (remote->audio_sel.ssrc == 0)
                remote->audio_sel.ssrc = parsed;
            return;
        }
    }
}

void negotiate_video(rtc_sdp_t *local, rtc_sdp_t *remote)
{
    // A retransmission format is never chosen as the video format itself.
    for (const auto &l : local->video_codecs) {
        if (is_rtx(l.name))
            continue;
        // Name and clock decide the match; the profile level is not compared. If H264 is 102 here
        // and 96 at the peer, the local selection gets 96 and keeps its own profile level.
        for (const auto &r : remote->video_codecs) {
            if (is_rtx(r.name) || !same_name(l.name, r.name) || l.clock != r.clock)
                continue;
            local->video_sel = l;
            local->video_sel.pt = r.pt;
            local->video_sel.apt = -1;
            uint32_t parsed = remote->video_sel.ssrc;
            remote->video_sel = r;
            if (remote->video_sel.ssrc == 0)
                remote->video_sel.ssrc = parsed;
            return;
        }
    }
}

void negotiate_rtx(rtc_sdp_t *local, rtc_sdp_t *remote)
{
    // Needs the result of negotiate_video: only a format whose apt equals the chosen remote
    // payload type counts. The name test covers the case that no video format was chosen. If
    // several match, the last one stays.
    for (const auto &r : remote->video_codecs) {
        if (!is_rtx(r.name) || r.apt != remote->video_sel.pt || remote->video_sel.name[0] == '\0')
            continue;
        remote->rtx_sel.pt = r.pt;
        // Parsed entries carry no SSRC, so the one from the ssrc or group lines is kept.
        if (r.ssrc != 0)
            remote->rtx_sel.ssrc = r.ssrc;
        remote->rtx = RTC_SDP_RTX_ON;
    }
    for (const auto &l : local->video_codecs) {
        if (!is_rtx(l.name))
            continue;
        local->rtx_sel.ssrc = l.ssrc;
        local->rtx_sel.clock = l.clock;
    }
    // The peer decides whether retransmission is on and under which number; the local entry
    // contributes only SSRC and clock.
    local->rtx_sel.pt = remote->rtx_sel.pt;
    local->rtx = remote->rtx;
}

void select_application(rtc_sdp_t *sdp)
{
    // Fixed values on both sides; the apps lists are not compared.
    copy_text(sdp->app_sel.name, RTC_SDP_APP_NAME);
    sdp->app_sel.format = RTC_SDP_APP_FORMAT;
    sdp->app_sel.channels = RTC_SDP_APP_CHANNELS;
}

}  // namespace

int rtc_sdp_init(rtc_sdp_t *sdp, const char *stream_id, const char *cname, const char *fingerprint,
                 const char *ice_ufrag, const char *ice_pwd, int32_t role)
{
    sdp->candidates.clear();
    sdp->media.clear();
    sdp->audio_codecs.clear();
    sdp->video_codecs.clear();
    sdp->apps.clear();
    // Stays 0 until every field is set again, which makes rtc_sdp_free return early in between.
    sdp->initialised = 0;
    sdp->aes_key[0] = sdp->ice_ufrag[0] = sdp->ice_pwd[0] = '\0';
    copy_text(sdp->stream_id, stream_id);
    copy_text(sdp->cname, cname);
    copy_text(sdp->fingerprint, fingerprint);
    // The two ICE values are useful only as a pair, so if either is null both stay empty.
    if (ice_ufrag && ice_pwd) {
        copy_text(sdp->ice_ufrag, ice_ufrag);
        copy_text(sdp->ice_pwd, ice_pwd);
    }
    sdp->role = role;
    // Every call draws new track ids. Parsing replaces them when the text has a matching msid
    // line.
    vamo_p2p_misc_random_string(sdp->audio_track_id, RTC_SDP_TRACK_ID_CHARS + 1);
    vamo_p2p_misc_random_string(sdp->video_track_id, RTC_SDP_TRACK_ID_CHARS + 1);
    sdp->audio_dir = RTC_SDP_DIR_SENDRECV;
    sdp->audio_sel = {};
    sdp->audio_ssrc2 = 0;
    sdp->audio_rtx_pt = -1;
    sdp->rtx = RTC_SDP_RTX_OFF;
    sdp->video_dir = RTC_SDP_DIR_SENDONLY;
    sdp->video_sel = {};
    // The reset above leaves 0 here, which would read as a link to payload type 0.
    sdp->video_sel.apt = -1;
    sdp->rtx_sel = {-1, 0, 0};
    sdp->app_sel = {};
    sdp->initialised = 1;
    return 0;
}

void rtc_sdp_free(rtc_sdp_t *sdp)
{
    // The flag remains set afterwards, so a second call merely clears empty lists.
    if (!sdp->initialised)
        return;
    sdp->candidates.clear();
    sdp->media.clear();
    sdp->audio_codecs.clear();
    sdp->video_codecs.clear();
    sdp->apps.clear();
}

int rtc_sdp_set_aes_key(rtc_sdp_t *sdp, const uint8_t *bytes, size_t count)
{
    // Each byte needs two hex digits and one place is kept for the terminator: 16 bytes take 33
    // characters.
    if (count * 2 > RTC_SDP_KEY_HEX_LEN - 1)
        return -1;
    vamo_p2p_misc_bin_to_hex(sdp->aes_key, sizeof(sdp->aes_key), bytes, count, '\0');
    return 0;
}

int rtc_sdp_get_aes_key(const rtc_sdp_t *sdp, uint8_t *bytes, size_t count)
{
    if (count * 2 > RTC_SDP_KEY_HEX_LEN - 1)
        return -1;
    // Missing or invalid digits count as 0 and the result is still 0. With the text "a" and a
    // count of 2, the bytes are 0xa0 and 0x00.
    size_t text_len = strnlen(sdp->aes_key, sizeof(sdp->aes_key));
    for (size_t i = 0; i < count; i++) {
        int hi = 2 * i < text_len ? vamo_p2p_misc_hex_value(sdp->aes_key[2 * i]) : 0;
        int lo = 2 * i + 1 < text_len ? vamo_p2p_misc_hex_value(sdp->aes_key[2 * i + 1]) : 0;
        bytes[i] = static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    return 0;
}

void rtc_sdp_set_fingerprint(rtc_sdp_t *sdp, const char *text) { copy_text(sdp->fingerprint, text); }

int rtc_sdp_add_media(rtc_sdp_t *sdp, const char *mid, const char *kind)
{
    // Does not look for an existing mid, so adding one twice gives two entries.
    rtc_sdp_media_t m{};
    copy_text(m.kind, kind);
    copy_text(m.mid, mid);
    // Running out of memory becomes a -1 result here and in the other add functions, instead of an
    // exception reaching the caller.
    try {
        sdp->media.push_back(m);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void rtc_sdp_set_media_kind(rtc_sdp_t *sdp, const char *mid, const char *kind)
{
    // Changes every entry with this mid; an unknown mid changes nothing.
    for (auto &m : sdp->media)
        if (strcmp(m.mid, mid) == 0)
            copy_text(m.kind, kind);
}

int rtc_sdp_add_audio_codec(rtc_sdp_t *sdp, const char *name, int pt, uint32_t ssrc, int clock,
                            int channels)
{
    // Only the static PCMU number is accepted, so dynamic audio formats never enter the list.
    if (pt != 0)
        return -1;
    rtc_sdp_audio_fmt_t f = default_audio_rtpmaps;
    // With a null name the ssrc, clock and channels arguments are ignored and the template values
    // stay.
    if (name) {
        copy_text(f.name, name);
        f.ssrc = ssrc;
        f.clock = clock;
        f.channels = channels;
    }
    try {
        sdp->audio_codecs.push_back(f);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int rtc_sdp_add_video_codec(rtc_sdp_t *sdp, const char *name, int pt, uint32_t ssrc, int clock,
                            const char *profile_level_id)
{
    rtc_sdp_video_fmt_t f{};
    copy_text(f.name, name);
    f.pt = pt;
    // Marks an entry that repeats no other format; rtc_sdp_add_rtx or an apt line changes it.
    f.apt = -1;
    f.ssrc = ssrc;
    f.clock = clock;
    copy_text(f.profile_level_id, profile_level_id);
    try {
        sdp->video_codecs.push_back(f);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int rtc_sdp_add_rtx(rtc_sdp_t *sdp, int apt, int pt, uint32_t ssrc, int clock)
{
    if (rtc_sdp_add_video_codec(sdp, "rtx", pt, ssrc, clock, "") != 0)
        return -1;
    // back() is the entry just added, which holds only because a failed add has already returned.
    sdp->video_codecs.back().apt = apt;
    return 0;
}

int rtc_sdp_add_application(rtc_sdp_t *sdp, const char *name, int format, int channels)
{
    rtc_sdp_app_fmt_t f{};
    copy_text(f.name, name);
    f.format = format;
    f.channels = channels;
    try {
        sdp->apps.push_back(f);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int rtc_sdp_add_candidate(rtc_sdp_t *sdp, const char *line)
{
    rtc_sdp_candidate_t c{};
    copy_text(c.line, line);
    // Compares with the bounded copy, not the argument, so an overlong line still matches its
    // stored form. A duplicate counts as success and keeps its first time stamp.
    for (const auto &e : sdp->candidates)
        if (strcmp(e.line, c.line) == 0)
            return 0;
    c.added_ms = vamo_p2p_misc_now_ms();
    try {
        sdp->candidates.push_back(c);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void rtc_sdp_update_audio_codec(rtc_sdp_t *sdp, int pt, const char *name, const char *clock,
                                const char *channels)
{
    P2P_LOGD("update audio codec: pt = %d, codec = %s, %s, %s\n", pt, name, clock, channels);
    // atoi turns text that is not a number into 0, and such a clock then fails to match a real one
    // in negotiation.
    for (auto &c : sdp->audio_codecs) {
        if (c.pt != pt)
            continue;
        copy_text(c.name, name);
        c.clock = atoi(clock);
        c.channels = atoi(channels);
    }
}

void rtc_sdp_update_video_codec(rtc_sdp_t *sdp, int pt, const char *name, const char *clock)
{
    P2P_LOGD("update video codec: pt = %d, codec = %s, %s\n", pt, name, clock);
    for (auto &c : sdp->video_codecs) {
        if (c.pt != pt)
            continue;
        copy_text(c.name, name);
        c.clock = atoi(clock);
    }
}

int rtc_sdp_write(const rtc_sdp_t *sdp, const char *type, char *buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    // Any other type, null included, produces the answer form.
    bool offer = type && strcmp(type, "offer") == 0;
    char bundle[k_bundle_max + 1] = "";
    size_t blen = 0;
    for (const auto &m : sdp->media) {
        int n = snprintf(bundle + blen, sizeof(bundle) - blen, " %s", m.mid);
        // Mids that do not fit fail the whole call, since a shortened bundle would leave sections
        // out of the group.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(bundle) - blen)
            return -1;
        blen += static_cast<size_t>(n);
    }
    int64_t sec = 0;
    int32_t usec = 0;
    // The seconds serve as the session id in the o= line; the microseconds are needed only for the
    // call.
    board_wall_time(&sec, &usec);
    writer w{buf, size};
    w.add("v=0\r\n");
    w.add("o=- %lu 1 IN IP4 127.0.0.1\r\n", static_cast<unsigned long>(sec));
    w.add("s=-\r\n");
    w.add("t=0 0\r\n");
    w.add("a=group:BUNDLE%s\r\n", bundle);
    w.add("a=msid-semantic: WMS %s\r\n", sdp->stream_id);
    for (const auto &m : sdp->media) {
        // An entry whose kind is none of the three known ones adds no section and is not an error.
        bool ok = true;
        if (strcmp(m.kind, "audio") == 0)
            ok = write_audio(w, sdp, m, offer);
        else if (strcmp(m.kind, "video") == 0)
            ok = write_video(w, sdp, m, offer);
        else if (strcmp(m.kind, RTC_SDP_APP_KIND) == 0)
            ok = write_application(w, sdp, m, offer);
        if (!ok)
            return -1;
    }
    // One check at the end is enough because the writer remembers the first overflow. On failure
    // the buffer may already hold part of the text.
    if (w.full)
        return -1;
    // The length does not include the terminator.
    return static_cast<int>(w.len);
}

int rtc_sdp_parse(rtc_sdp_t *sdp, char *text)
{
    if (!text)
        return 0;
    parse_state st;
    char *save = nullptr;
    // strtok_r overwrites the line ends in the caller's text, so the buffer cannot be parsed
    // again. It skips empty lines and accepts both CRLF and a bare LF.
    char *line = strtok_r(text, "\r\n", &save);
    if (!line)
        return 0;
    // The first line is the version line.
    while ((line = strtok_r(nullptr, "\r\n", &save)) != nullptr)
        parse_line(sdp, st, line);
    // An empty entry closes the list when there is at least one candidate. The duplicate check in
    // rtc_sdp_add_candidate prevents a second one on a repeated parse.
    if (!sdp->candidates.empty())
        rtc_sdp_add_candidate(sdp, "");
    return 0;
}

int rtc_sdp_negotiate(rtc_sdp_t *local, rtc_sdp_t *remote, const char *remote_type)
{
    // The side answering an offer takes over the peer's key and repeats its media sections with
    // the same mids and order. A second call with an offer would append those sections again.
    if (remote_type && strcmp(remote_type, "offer") == 0) {
        copy_text(local->aes_key, remote->aes_key);
        for (const auto &m : remote->media)
            rtc_sdp_add_media(local, m.mid, m.kind);
    }
    negotiate_audio(local, remote);
    negotiate_video(local, remote);
    // Has to follow negotiate_video, whose chosen payload type it looks up.
    negotiate_rtx(local, remote);
    select_application(local);
    select_application(remote);
    // Also returned when no codec matched; after a fresh rtc_sdp_init an empty name in audio_sel
    // or video_sel shows that.
    return 0;
}
