// The monitor's live view in a browser: one WebRTC session (H.264 video and PCMU audio from the
// monitor, the microphone back as talk) whose signalling goes through viewer_server.py.
"use strict";

const REFUSED_REASON = 7;         // the monitor's close reason when it takes no further viewer
const SESSION_LIMIT_REASON = 12;  // the library's own refusal when all its sessions are taken
const POLL_PAUSE_MS = 200;    // between event polls after an error
const STATS_PERIOD_MS = 1000;
const GATHER_WAIT_MS = 2000;

const view = {
  pc: null,
  id: null,
  state: "new",
  closeReason: null,
  closeReasonLocal: null,
  error: "",
  talking: false,
  mic: null,
  audioSender: null,
  pending: [],           // the monitor's candidates that came before its answer
  answered: false,
};

function $(id) { return document.getElementById(id); }

function setState(state, detail) {
  // A refused or closed session stays so; the connection's own events come after it.
  if (["refused", "closed", "failed"].includes(view.state) && state !== view.state)
    return;
  view.state = state;
  const el = $("state");
  el.textContent = state;
  el.dataset.state = state;
  if (detail !== undefined)
    $("detail").textContent = detail;
  $("talk").disabled = state !== "live";
}

async function post(path, body) {
  const r = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = await r.json().catch(() => ({}));
  if (!r.ok)
    throw new Error(reply.error || ("HTTP " + r.status));
  return reply;
}

// Only the codecs the monitor speaks: H.264 video and G.711 mu-law audio at 8 kHz.
function preferCodecs(transceiver, kind, match) {
  if (!transceiver.setCodecPreferences || !RTCRtpReceiver.getCapabilities)
    return;
  const caps = RTCRtpReceiver.getCapabilities(kind);
  if (!caps)
    return;
  const chosen = caps.codecs.filter(match);
  if (chosen.length)
    transceiver.setCodecPreferences(chosen);
}

function candidateLine(text) {
  return text.startsWith("a=") ? text.slice(2) : text;
}

async function addRemoteCandidate(text) {
  if (!text)
    return;
  const c = new RTCIceCandidate({ candidate: candidateLine(text), sdpMLineIndex: 0, sdpMid: "0" });
  try {
    await view.pc.addIceCandidate(c);
  } catch (e) {
    console.warn("candidate not taken", text, e);
  }
}

async function onMonitorMessage(m) {
  const type = m.header && m.header.type;
  const msg = m.msg || {};
  if (type === "answer" && !view.answered) {
    await view.pc.setRemoteDescription({ type: "answer", sdp: msg.sdp });
    view.answered = true;
    setState("connecting", "answered");
    for (const c of view.pending.splice(0))
      await addRemoteCandidate(c);
  } else if (type === "candidate") {
    if (view.answered)
      await addRemoteCandidate(msg.candidate);
    else
      view.pending.push(msg.candidate);
  } else if (type === "disconnect") {
    // close_reason is the library's (4: closed by the application), close_reason_local the
    // reason the monitor's application gave.
    view.closeReason = msg.close_reason;
    view.closeReasonLocal = msg.close_reason_local;
    const refused = msg.close_reason_local === REFUSED_REASON || msg.close_reason === SESSION_LIMIT_REASON;
    finish(refused ? "refused" : "closed",
           refused ? "the monitor takes no further viewer"
                   : "closed by the monitor (" + msg.close_reason + "/" + msg.close_reason_local + ")");
  }
}

async function pollEvents() {
  let from = 0;
  while (view.id && !["refused", "closed", "failed"].includes(view.state)) {
    try {
      const r = await fetch("/events?id=" + encodeURIComponent(view.id) + "&from=" + from);
      const reply = await r.json();
      if (!r.ok)
        throw new Error(reply.error || ("HTTP " + r.status));
      for (const m of reply.messages)
        await onMonitorMessage(m);
      from = reply.next;
      if (reply.relay_closed && !reply.messages.length)
        finish("closed", "the signalling relay closed");
    } catch (e) {
      view.error = String(e);
      await new Promise((ok) => setTimeout(ok, POLL_PAUSE_MS));
    }
  }
}

function finish(state, detail) {
  setState(state, detail);
  stopTalk();
  if (view.pc)
    view.pc.close();
}

async function connect() {
  const pc = new RTCPeerConnection({ iceServers: [] });
  view.pc = pc;
  const audio = pc.addTransceiver("audio", { direction: "sendrecv" });
  const video = pc.addTransceiver("video", { direction: "recvonly" });
  view.audioSender = audio.sender;
  preferCodecs(audio, "audio", (c) => c.mimeType.toLowerCase() === "audio/pcmu" && c.clockRate === 8000);
  preferCodecs(video, "video", (c) => c.mimeType.toLowerCase() === "video/h264");

  const remote = new MediaStream();
  $("view").srcObject = remote;
  pc.ontrack = (e) => {
    remote.addTrack(e.track);
    playView();
  };
  pc.onconnectionstatechange = () => {
    const s = pc.connectionState;
    if (s === "connected")
      setState("live", "");
    else if (s === "failed")
      setState("failed", "the connection failed");
    else if (s === "disconnected")
      setState("connecting", "connection lost, waiting");
  };
  // Candidates found before the offer leaves ride in it (the server passes them on); only
  // later ones are posted one by one. Browsers share a few connections per host among all
  // tabs, so one request per page start keeps several pages from queueing behind each other.
  const inOffer = new Set();
  pc.onicecandidate = (e) => {
    if (!e.candidate || !e.candidate.candidate || !view.id || inOffer.has(e.candidate.candidate))
      return;
    post("/candidate", { id: view.id, candidate: e.candidate.candidate }).catch(() => {});
  };

  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc, GATHER_WAIT_MS);
  const sdp = pc.localDescription.sdp;
  for (const line of sdp.split(/\r?\n/))
    if (line.startsWith("a=candidate:"))
      inOffer.add(line.slice(2));
  setState("connecting", "offer sent");
  const reply = await post("/offer", { sdp });
  view.id = reply.id;
  pollEvents();
}

// Without STUN or TURN servers the host candidates come at once; the wait is only a cap.
function gathered(pc, limitMs) {
  if (pc.iceGatheringState === "complete")
    return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(done, limitMs);
    pc.addEventListener("icegatheringstatechange", () => {
      if (pc.iceGatheringState === "complete") {
        clearTimeout(timer);
        done();
      }
    });
  });
}

// Autoplay with sound needs a gesture in most browsers: fall back to muted and offer a button.
function playView() {
  const v = $("view");
  v.play().catch(() => {
    v.muted = true;
    v.play().catch(() => {});
    $("sound").hidden = false;
  });
}

async function startTalk() {
  if (view.talking)
    return;
  if (!navigator.mediaDevices) {
    $("detail").textContent = "the microphone needs a secure page (https, or the server on this computer)";
    return;
  }
  try {
    view.mic = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, sampleRate: 8000, echoCancellation: true },
      video: false,
    });
  } catch (e) {
    $("detail").textContent = "no microphone: " + e.name;
    return;
  }
  // The audio section was negotiated as send-receive, so the track goes on without a new offer.
  await view.audioSender.replaceTrack(view.mic.getAudioTracks()[0]);
  view.talking = true;
  $("talk").setAttribute("aria-pressed", "true");
  $("talk").textContent = "Stop talking";
}

function stopTalk() {
  if (!view.talking)
    return;
  view.talking = false;
  if (view.audioSender)
    view.audioSender.replaceTrack(null).catch(() => {});
  if (view.mic)
    view.mic.getTracks().forEach((t) => t.stop());
  view.mic = null;
  $("talk").setAttribute("aria-pressed", "false");
  $("talk").textContent = "Talk";
}

// For tests and for a person's curiosity: the session's state and its media counters.
window.viewerStats = async function () {
  const out = {
    id: view.id, state: view.state, closeReason: view.closeReason, closeReasonLocal: view.closeReasonLocal,
    error: view.error,
    connectionState: view.pc ? view.pc.connectionState : "new",
    talking: view.talking,
    framesDecoded: 0, frameWidth: 0, frameHeight: 0, videoPacketsReceived: 0, videoCodec: "",
    audioPacketsReceived: 0, audioBytesReceived: 0, audioEnergy: 0, audioCodec: "",
    talkPacketsSent: 0, talkBytesSent: 0,
    // What the video element shows: its picture's size, whether it plays, frames it presented.
    shownWidth: $("view").videoWidth, shownHeight: $("view").videoHeight, playing: !$("view").paused,
    framesShown: $("view").getVideoPlaybackQuality ? $("view").getVideoPlaybackQuality().totalVideoFrames : 0,
  };
  if (!view.pc)
    return out;
  const report = await view.pc.getStats();
  const codecs = {};
  report.forEach((s) => { if (s.type === "codec") codecs[s.id] = s.mimeType; });
  report.forEach((s) => {
    if (s.type === "inbound-rtp" && s.kind === "video") {
      out.framesDecoded = s.framesDecoded || 0;
      out.frameWidth = s.frameWidth || 0;
      out.frameHeight = s.frameHeight || 0;
      out.videoPacketsReceived = s.packetsReceived || 0;
      out.videoCodec = codecs[s.codecId] || "";
    } else if (s.type === "inbound-rtp" && s.kind === "audio") {
      out.audioPacketsReceived = s.packetsReceived || 0;
      out.audioBytesReceived = s.bytesReceived || 0;
      out.audioEnergy = s.totalAudioEnergy || 0;
      out.audioCodec = codecs[s.codecId] || "";
    } else if (s.type === "outbound-rtp" && s.kind === "audio") {
      out.talkPacketsSent = s.packetsSent || 0;
      out.talkBytesSent = s.bytesSent || 0;
    }
  });
  return out;
};

async function showStats() {
  if (view.state !== "live")
    return;
  const s = await window.viewerStats();
  $("detail").textContent = s.frameWidth + "x" + s.frameHeight + ", " + s.framesDecoded + " frames" +
    (view.talking ? ", talking" : "");
}

window.addEventListener("load", () => {
  $("talk").addEventListener("click", () => (view.talking ? stopTalk() : startTalk()));
  $("sound").addEventListener("click", () => {
    $("view").muted = false;
    $("view").play().catch(() => {});
    $("sound").hidden = true;
  });
  setInterval(showStats, STATS_PERIOD_MS);
  connect().catch((e) => finish("failed", String(e.message || e)));
});

// Ends the session and says goodbye to the monitor, which frees its viewer slot at once.
window.viewerClose = async function () {
  if (!view.id || ["refused", "closed", "failed"].includes(view.state))
    return;
  const id = view.id;
  finish("closed", "closed here");
  await post("/close", { id }).catch(() => {});
};

window.addEventListener("pagehide", () => {
  if (view.id && !["refused", "closed", "failed"].includes(view.state))
    navigator.sendBeacon("/close", new Blob([JSON.stringify({ id: view.id })], { type: "application/json" }));
});
