#!/usr/bin/python3
"""A WebRTC viewer of another implementation (aiortc) for the media tests of the library.

  webrtc_viewer.py encode OUT FRAMES   writes an H.264 stream made with libx264 as records of
                                       [4-byte big-endian length][1-byte key flag][Annex B AU]
  webrtc_viewer.py view SECONDS STUN [notrickle]
                                       offers to receive audio and video from "dev1"; signalling
                                       is one JSON text per line on stdin/stdout. Every 10th video
                                       packet is dropped on first arrival (the drop hook), so the
                                       viewer's NACKs must bring it back. Ends with
                                       "RESULT video=<decoded frames> audio=<frames> nacks=<n>
                                       rtx=<retransmissions received> dropped=<n>". Its candidates
                                       go out in the offer and again each as a "candidate"
                                       message; with "notrickle" in the offer only. "QUIT" on
                                       stdin ends the view early.
"""
import asyncio
import fractions
import json
import struct
import sys

FPS = 25


def encode(out, count):
    import av
    import numpy

    ctx = av.CodecContext.create("libx264", "w")
    ctx.width, ctx.height, ctx.pix_fmt = 320, 240, "yuv420p"
    ctx.time_base = fractions.Fraction(1, FPS)
    ctx.options = {"profile": "baseline", "tune": "zerolatency",
                   "x264-params": "sliced-threads=0:keyint=%d:scenecut=0" % FPS}
    packets = []
    for i in range(count):
        img = numpy.zeros((240, 320, 3), dtype=numpy.uint8)
        img[:, (i * 8) % 300:(i * 8) % 300 + 20] = 255
        img[(i * 5) % 220:(i * 5) % 220 + 20, :, 1] = 200
        frame = av.VideoFrame.from_ndarray(img, format="rgb24").reformat(format="yuv420p")
        frame.pts = i
        packets += ctx.encode(frame)
    packets += ctx.encode(None)
    with open(out, "wb") as f:
        for p in packets:
            data = bytes(p)
            f.write(struct.pack(">IB", len(data), 1 if p.is_keyframe else 0) + data)


async def view(seconds, stun, trickle=True):
    import logging
    import os
    if os.environ.get("VIEWER_DEBUG"):
        logging.basicConfig(level=logging.DEBUG)
    from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
    from aiortc.codecs import is_rtx
    from aiortc.rtcrtpreceiver import RTCRtpReceiver
    from aiortc.sdp import candidate_from_sdp

    stats = {"video": 0, "audio": 0, "nacks": 0, "rtx": 0, "dropped": 0}
    seen = set()
    original_handle = RTCRtpReceiver._handle_rtp_packet
    original_nack = RTCRtpReceiver._send_rtcp_nack

    async def handle(self, packet, arrival_time_ms):
        codec = self._RTCRtpReceiver__codecs.get(packet.payload_type)
        if codec is not None and codec.mimeType.lower() == "video/h264":
            key = packet.sequence_number
            if key % 10 == 3 and key not in seen:
                seen.add(key)
                stats["dropped"] += 1
                return
        elif codec is not None and is_rtx(codec):
            stats["rtx"] += 1
        await original_handle(self, packet, arrival_time_ms)

    async def nack(self, media_ssrc, lost):
        stats["nacks"] += 1
        await original_nack(self, media_ssrc, lost)

    RTCRtpReceiver._handle_rtp_packet = handle
    RTCRtpReceiver._send_rtcp_nack = nack

    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.addTransceiver("audio", direction="recvonly")
    pc.addTransceiver("video", direction="recvonly")
    tracks = []

    @pc.on("track")
    def on_track(track):
        tracks.append(track)

    await pc.setLocalDescription(await pc.createOffer())
    header = {"from": "viewer1", "to": "dev1", "sessionid": "webrtc-sess-1", "path": "mqtt",
              "trace_id": "trace-w1", "sub_dev_id": "", "moto_id": ""}

    def send(kind, msg):
        print(json.dumps({"header": dict(header, type=kind), "msg": msg}), flush=True)

    sdp = pc.localDescription.sdp
    # aiortc gives each section its own ICE credentials and keeps the first section's transport
    # once the answer bundles; browsers repeat one pair. Show the device the bundled pair only.
    creds = [l for l in sdp.splitlines() if l.startswith(("a=ice-ufrag:", "a=ice-pwd:"))]
    ufrag = next(l for l in creds if l.startswith("a=ice-ufrag:"))
    pwd = next(l for l in creds if l.startswith("a=ice-pwd:"))
    sdp = "\r\n".join(ufrag if l.startswith("a=ice-ufrag:") else pwd if l.startswith("a=ice-pwd:") else l
                       for l in sdp.splitlines()) + "\r\n"
    send("offer", {"mode": "webrtc", "sdp": sdp, "token": [{"urls": stun}], "auth": "viewer-auth"})
    for line in sdp.splitlines():
        if trickle and line.startswith("a=candidate:"):
            send("candidate", {"candidate": line})

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    answered = False
    pending = []

    async def read_signalling():
        nonlocal answered
        while True:
            line = await reader.readline()
            if not line:
                return
            text = line.decode().strip()
            if text == "QUIT":
                return
            try:
                m = json.loads(text)
            except ValueError:
                continue
            kind = m.get("header", {}).get("type")
            msg = m.get("msg", {})
            if kind == "answer":
                await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type="answer"))
                answered = True
                for c in pending:
                    await pc.addIceCandidate(c)
                pending.clear()
            elif kind == "candidate" and msg.get("candidate"):
                c = candidate_from_sdp(msg["candidate"].split(":", 1)[1])
                c.sdpMid, c.sdpMLineIndex = pc.getTransceivers()[0].mid, 0
                if answered:
                    await pc.addIceCandidate(c)
                else:
                    pending.append(c)

    async def consume(track):
        while True:
            try:
                await track.recv()
            except Exception:
                return
            stats[track.kind] += 1

    sig = asyncio.ensure_future(read_signalling())
    deadline = loop.time() + seconds
    consumers = {}
    while loop.time() < deadline and not sig.done():  # "QUIT" ends the view early
        for t in tracks:
            if t not in consumers:
                consumers[t] = asyncio.ensure_future(consume(t))
        await asyncio.sleep(0.1)
    print("RESULT video=%d audio=%d nacks=%d rtx=%d dropped=%d" % (
        stats["video"], stats["audio"], stats["nacks"], stats["rtx"], stats["dropped"]), flush=True)
    sig.cancel()
    await pc.close()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "encode":
        encode(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "view":
        if len(sys.argv) == 5 and sys.argv[4] != "notrickle":
            sys.exit(2)
        asyncio.run(view(float(sys.argv[2]), sys.argv[3], trickle=len(sys.argv) == 4))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
