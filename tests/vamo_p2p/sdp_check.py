#!/usr/bin/python3
"""Checks a session description the library put on the wire, written apart from the library's
own writer: RFC 8866 line syntax and order, BUNDLE against the sections, payload types against
their rtpmap lines, ICE credentials (RFC 8839), DTLS setup and fingerprint (RFC 8842), and the
data section (protocol "vamo", one "AES/KCP" format, a 128-bit key). With the offer given, an
answer must keep the offer's sections in order and answer only with what the offer listed.

usage: sdp_check.py offer|answer SDP [OFFER]
Prints one line per problem and exits 1 when there is any."""
import re
import sys

ICE_CHAR = r"[A-Za-z0-9+/]"
SESSION_ORDER = ["v", "o", "s", "t"]


class Section:
    def __init__(self, media, port, proto, formats):
        self.media, self.port, self.proto, self.formats = media, port, proto, formats
        self.lines = []  # (type, value) after the m-line
        self.attrs = []  # (name, value or None)

    def values(self, name):
        return [v for n, v in self.attrs if n == name]


def parse(text, problems):
    if not text.endswith("\r\n"):
        problems.append("the last line does not end with CR LF")
    raw = text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")
    session, sections = [], []
    for i, line in enumerate(raw, 1):
        if "\n" in line or "\r" in line:
            problems.append(f"line {i}: a bare CR or LF")
        m = re.fullmatch(r"([a-z])=(.*)", line)
        if not m:
            problems.append(f"line {i}: not '<type>=<value>': {line!r}")
            continue
        kind, value = m.groups()
        if kind == "m":
            f = re.fullmatch(r"(\S+) (\d+) (\S+)((?: \S+)+)", value)
            if not f:
                problems.append(f"line {i}: bad m-line {value!r}")
                continue
            sections.append(Section(f[1], int(f[2]), f[3], f[4].split()))
        elif sections:
            sections[-1].lines.append((kind, value))
        else:
            session.append((kind, value))
    for s in sections:
        for kind, value in s.lines:
            if kind == "a":
                name, sep, val = value.partition(":")
                s.attrs.append((name, val if sep else None))
    return session, sections


def check_session(session, problems):
    kinds = [k for k, _ in session]
    if kinds[:4] != SESSION_ORDER:
        problems.append(f"session part starts {kinds[:4]}, not v o s t")
    if any(k != "a" for k in kinds[4:]):
        problems.append("session part: only attributes may follow t=")
    vals = dict(session[:4])
    if vals.get("v") != "0":
        problems.append("v= is not 0")
    if not re.fullmatch(r"\S+ \d+ \d+ IN IP4 \S+", vals.get("o", "")):
        problems.append(f"bad o= line {vals.get('o')!r}")
    if not re.fullmatch(r"\d+ \d+", vals.get("t", "")):
        problems.append(f"bad t= line {vals.get('t')!r}")
    attrs = [v for k, v in session[4:]]
    bundle = [a for a in attrs if a.startswith("group:BUNDLE")]
    if len(bundle) != 1:
        problems.append("not exactly one a=group:BUNDLE")
        return []
    return bundle[0][len("group:BUNDLE"):].split()


def one(s, name, problems, where):
    v = s.values(name)
    if len(v) != 1:
        problems.append(f"{where}: {len(v)} a={name} lines, want 1")
        return None
    return v[0]


def check_transport(s, problems, where):
    if not s.lines or s.lines[0] != ("c", "IN IP4 0.0.0.0"):
        problems.append(f"{where}: the c= line must follow the m-line")
    if any(k not in ("c", "a") for k, _ in s.lines):
        problems.append(f"{where}: only c= and a= lines belong to a section")
    ufrag, pwd = one(s, "ice-ufrag", problems, where), one(s, "ice-pwd", problems, where)
    if ufrag is not None and not re.fullmatch(ICE_CHAR + "{4,256}", ufrag):
        problems.append(f"{where}: ice-ufrag {ufrag!r} is not 4..256 ice-chars")
    if pwd is not None and not re.fullmatch(ICE_CHAR + "{22,256}", pwd):
        problems.append(f"{where}: ice-pwd {pwd!r} is not 22..256 ice-chars")
    if "trickle" not in (one(s, "ice-options", problems, where) or "").split():
        problems.append(f"{where}: no trickle in ice-options")
    if s.values("candidate"):
        problems.append(f"{where}: candidates travel as their own messages")


def rtpmaps(s, problems, where):
    out = {}
    for v in s.values("rtpmap"):
        m = re.fullmatch(r"(\d+) ([^/ ]+)/(\d+)(?:/(\d+))?", v)
        if not m:
            problems.append(f"{where}: bad rtpmap {v!r}")
            continue
        out[m[1]] = (m[2], int(m[3]))
    return out


def check_rtp(s, kind, problems, where):
    if s.proto != "UDP/TLS/RTP/SAVPF":
        problems.append(f"{where}: protocol {s.proto!r}")
    fp = one(s, "fingerprint", problems, where)
    # Peers compare the digest without regard to case; the library prints lower case.
    if fp is not None and not re.fullmatch(r"sha-256 [0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){31}", fp):
        problems.append(f"{where}: fingerprint {fp!r} is not a SHA-256 digest")
    setup = one(s, "setup", problems, where)
    allowed = {"actpass"} if kind == "offer" else {"active", "passive"}
    if setup is not None and setup not in allowed:
        problems.append(f"{where}: setup {setup!r} in an {kind}")
    if s.values("rtcp-mux") != [None]:
        problems.append(f"{where}: not exactly one a=rtcp-mux")
    dirs = [n for n, _ in s.attrs if n in ("sendrecv", "sendonly", "recvonly", "inactive")]
    if len(dirs) != 1:
        problems.append(f"{where}: {len(dirs)} direction lines")
    maps = rtpmaps(s, problems, where)
    if set(maps) != set(s.formats):
        problems.append(f"{where}: m-line formats {s.formats} but rtpmaps for {sorted(maps)}")
    for v in s.values("fmtp"):
        pt, _, params = v.partition(" ")
        if pt not in s.formats:
            problems.append(f"{where}: fmtp for {pt}, not in the m-line")
        apt = re.fullmatch(r"apt=(\d+)", params)
        if apt and (apt[1] not in s.formats or maps.get(pt, ("",))[0] != "rtx"):
            problems.append(f"{where}: {v!r} repairs no format of the section")
        prof = re.search(r"profile-level-id=([^;]*)", params)
        if prof and not re.fullmatch(r"[0-9a-fA-F]{6}", prof[1]):
            problems.append(f"{where}: profile-level-id {prof[1]!r}")
    for v in s.values("rtcp-fb"):
        if v.split(" ")[0] not in s.formats:
            problems.append(f"{where}: rtcp-fb for a format not in the m-line: {v!r}")
    msid = one(s, "msid", problems, where)
    if msid is not None and len(msid.split(" ")) != 2:
        problems.append(f"{where}: msid {msid!r} is not 'stream track'")
    return maps


def check_ssrcs(s, problems, where):
    ssrcs, cnames = [], set()
    for v in s.values("ssrc"):
        m = re.fullmatch(r"(\d+) cname:(\S+)", v)
        if not m or int(m[1]) > 0xFFFFFFFF:
            problems.append(f"{where}: bad ssrc line {v!r}")
            continue
        ssrcs.append(int(m[1]))
        cnames.add(m[2])
    for v in s.values("ssrc-group"):
        members = v.split()[1:]
        if v.split()[0] != "FID" or len(members) != 2 or any(int(x) not in ssrcs for x in members):
            problems.append(f"{where}: ssrc-group {v!r} names SSRCs without ssrc lines")
    return ssrcs, cnames


def check_application(s, kind, problems, where):
    if s.media != "application" or s.proto != "vamo":
        problems.append(f"{where}: data section is {s.media} {s.proto}")
    if s.values("fingerprint") or s.values("setup"):
        problems.append(f"{where}: a data section has no DTLS lines")
    key = one(s, "aes-key", problems, where)
    if key is not None and not re.fullmatch(r"[0-9a-f]{32}", key):
        problems.append(f"{where}: aes-key {key!r} is not 32 lower-case hex digits")
    maps = s.values("rtpmap")
    for v in maps:
        m = re.fullmatch(r"(\d+) AES/KCP (\d+)", v)
        if not m or m[1] not in s.formats:
            problems.append(f"{where}: bad data rtpmap {v!r}")
        elif kind == "answer" and m[2] != "3":
            problems.append(f"{where}: an answer carries 3 channels, not {m[2]}")
    if len(maps) != len(s.formats):
        problems.append(f"{where}: {len(s.formats)} formats, {len(maps)} rtpmaps")


def check(kind, text, offer_text=None):
    problems = []
    session, sections = parse(text, problems)
    bundle = check_session(session, problems)
    mids = []
    all_cnames = set()
    for i, s in enumerate(sections):
        where = f"section {i} ({s.media})"
        if s.port != 9:
            problems.append(f"{where}: port {s.port}, want 9 (trickle)")
        if kind == "answer" and not s.formats:
            problems.append(f"{where}: no format answered")
        check_transport(s, problems, where)
        mid = one(s, "mid", problems, where)
        mids.append(mid)
        if s.media in ("audio", "video"):
            check_rtp(s, kind, problems, where)
            primary = [f for f in s.formats if rtpmaps(s, [], where).get(f, ("rtx",))[0] != "rtx"]
            if kind == "answer" and len(primary) != 1:
                problems.append(f"{where}: an answer selects one format, not {primary}")
        else:
            check_application(s, kind, problems, where)
        _, cnames = check_ssrcs(s, problems, where)
        all_cnames |= cnames
    if bundle != mids:
        problems.append(f"BUNDLE {bundle} but sections have mids {mids}")
    if len(all_cnames) > 1:
        problems.append(f"several cnames {sorted(all_cnames)}")
    if offer_text is not None:
        offer_problems = []
        _, offered = parse(offer_text, offer_problems)
        offered_mids = [(o.values("mid") or [None])[0] for o in offered]
        if offered_mids != mids:
            problems.append(f"answer mids {mids}, offer mids {offered_mids}")
        for s, o in zip(sections, offered):
            if s.media != o.media:
                problems.append(f"answer section {s.media} for an offered {o.media}")
            extra = [f for f in s.formats if f not in o.formats]
            if extra:
                problems.append(f"{s.media}: answered formats {extra} were not offered")
            if s.media in ("audio", "video"):
                ours, theirs = rtpmaps(s, [], ""), rtpmaps(o, [], "")
                for pt, (name, clock) in ours.items():
                    if pt in theirs and (theirs[pt][0].lower(), theirs[pt][1]) != (name.lower(), clock):
                        problems.append(f"{s.media}: {pt} is {name}/{clock}, offered {theirs[pt]}")
    return problems


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("offer", "answer"):
        print(__doc__)
        return 2
    problems = check(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else None)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
