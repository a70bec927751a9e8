// The monitor's live view in a browser: one WebRTC session (H.264 video and PCMU audio from the
// monitor, the microphone back as talk) whose signalling goes through viewer_server.py.
"use strict";

const REFUSED_REASON = 7;         // the monitor's close reason when it takes no further viewer
const SESSION_LIMIT_REASON = 12;  // the library's own refusal when all its sessions are taken
const POLL_PAUSE_MS = 200;    // between event polls after an error
const SESSION_UNKNOWN = 404;  // the server's answer for a session it does not hold (it restarted)
const STATS_PERIOD_MS = 1000;
const GATHER_WAIT_MS = 2000;
// A session that failed or was closed by the other side starts again after a pause that
// doubles up to its cap, so that a tab left open finds the monitor again after a restart.
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 8000;
// An offer the monitor has not answered by then is given up and the page starts again: the
// relay drops an offer for a monitor that is not online there yet (a world started again
// serves the page before its unit is back), and nothing else would ever end the wait.
const ANSWER_WAIT_MS = 10000;
const ENDED = ["refused", "closed", "failed"];
// Talk-back is the monitor's to give (one viewer talks at a time): "Talk" asks for it with the
// "speaker" control (1 on, 0 off) and waits this long for the answer.
const CONTROL_ANSWER_WAIT_MS = 10000;
const CONTROL_DONE = 0;
// What the state line adds for talk-back, beside the picture's figures.
const TALK_SHOWN = {
  asking: ", asking for talk-back",
  on: ", talking",
  refused: ", talk-back refused: another viewer is talking (press Talk to ask again)",
};

// One session with the monitor; a new one replaces it when the page starts again.
function newSession() {
  return {
    pc: null,
    id: null,
    state: "new",
    closeReason: null,
    closeReasonLocal: null,
    error: "",
    audioSender: null,
    pending: [],           // the monitor's candidates that came before its answer
    answered: false,
    answerTimer: null,     // gives the offer up when no answer comes
    controls: new Map(),   // tid -> the pending control's {done, timer}
    controlAnswers: new Map(),  // tid -> resCode of an answer that came before its tid was known
  };
}

let view = newSession();
// state: "off", "asking" (the monitor was asked), "on", "refused" (the monitor said no);
// answer: the monitor's last answer to a "speaker" control (resCode), null before any.
const talk = { on: false, mic: null, state: "off", answer: null };
const retry = { ms: RETRY_FIRST_MS, timer: null, leaving: false };

function $(id) { return document.getElementById(id); }

function setState(s, state, detail) {
  // An ended session stays so; its connection's own events come after it.
  if (ENDED.includes(s.state) && state !== s.state)
    return;
  s.state = state;
  if (s !== view)
    return;  // a session already replaced shows nothing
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

async function addRemoteCandidate(s, text) {
  if (!text)
    return;
  const c = new RTCIceCandidate({ candidate: candidateLine(text), sdpMLineIndex: 0, sdpMid: "0" });
  try {
    await s.pc.addIceCandidate(c);
  } catch (e) {
    console.warn("candidate not taken", text, e);
  }
}

async function onMonitorMessage(s, m) {
  const type = m.header && m.header.type;
  const msg = m.msg || {};
  if (type === "answer" && !s.answered) {
    await s.pc.setRemoteDescription({ type: "answer", sdp: msg.sdp });
    s.answered = true;
    setState(s, "connecting", "answered");
    for (const c of s.pending.splice(0))
      await addRemoteCandidate(s, c);
  } else if (type === "candidate") {
    if (s.answered)
      await addRemoteCandidate(s, msg.candidate);
    else
      s.pending.push(msg.candidate);
  } else if (m.header && typeof m.header.tid === "string" && "resCode" in msg) {
    controlAnswered(s, m.header.tid, msg.resCode);
  } else if (type === "disconnect") {
    // close_reason is the library's (4: closed by the application), close_reason_local the
    // reason the monitor's application gave.
    s.closeReason = msg.close_reason;
    s.closeReasonLocal = msg.close_reason_local;
    const refused = msg.close_reason_local === REFUSED_REASON || msg.close_reason === SESSION_LIMIT_REASON;
    finish(s, refused ? "refused" : "closed",
           refused ? "the monitor takes no further viewer"
                   : "closed by the monitor (" + msg.close_reason + "/" + msg.close_reason_local + ")");
  }
}

async function pollEvents(s) {
  let from = 0;
  while (s.id && !ENDED.includes(s.state)) {
    try {
      const r = await fetch("/events?id=" + encodeURIComponent(s.id) + "&from=" + from);
      if (r.status === SESSION_UNKNOWN) {
        finish(s, "closed", "the page's server no longer holds the session");
        break;
      }
      const reply = await r.json();
      if (!r.ok)
        throw new Error(reply.error || ("HTTP " + r.status));
      for (const m of reply.messages)
        await onMonitorMessage(s, m);
      from = reply.next;
      if (reply.relay_closed && !reply.messages.length)
        finish(s, "closed", "the signalling relay closed");
    } catch (e) {
      // The server may be away for a moment (a restart): poll on.
      s.error = String(e);
      await new Promise((ok) => setTimeout(ok, POLL_PAUSE_MS));
    }
  }
}

// The monitor's answer to one of this session's controls.
function controlAnswered(s, tid, code) {
  const pending = s.controls.get(tid);
  if (!pending) {
    s.controlAnswers.set(tid, code);
    return;
  }
  s.controls.delete(tid);
  clearTimeout(pending.timer);
  pending.done(code);
}

// Sends a control of the session ("speaker", 1) and resolves to the monitor's resCode; rejects
// when the monitor does not answer in time or the server cannot send it.
async function control(s, type, value) {
  const reply = await post("/control", { id: s.id, type, value });
  if (s.controlAnswers.has(reply.tid)) {
    const code = s.controlAnswers.get(reply.tid);
    s.controlAnswers.delete(reply.tid);
    return code;
  }
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      s.controls.delete(reply.tid);
      fail(new Error("the monitor did not answer"));
    }, CONTROL_ANSWER_WAIT_MS);
    s.controls.set(reply.tid, { done, timer });
  });
}

function finish(s, state, detail) {
  clearTimeout(s.answerTimer);
  s.answerTimer = null;
  setState(s, state, detail);
  if (s.pc)
    s.pc.close();
  if (s !== view)
    return;
  stopTalk(false);
  talk.state = "off";
  // Refused is the monitor's answer to this page; closed by the page, it is leaving.
  if (state !== "refused" && !retry.leaving)
    retryLater();
}

function retryLater() {
  if (retry.timer)
    return;
  const ms = retry.ms;
  retry.ms = Math.min(retry.ms * 2, RETRY_MAX_MS);
  $("detail").textContent += " (trying again in " + Math.round(ms / 1000) + " s)";
  retry.timer = setTimeout(() => {
    retry.timer = null;
    if (!retry.leaving)
      start();
  }, ms);
}

function start() {
  const s = newSession();
  view = s;
  setState(s, "connecting", "");
  connect(s).catch((e) => finish(s, "failed", String(e.message || e)));
}

async function connect(s) {
  const pc = new RTCPeerConnection({ iceServers: [] });
  s.pc = pc;
  const audio = pc.addTransceiver("audio", { direction: "sendrecv" });
  const video = pc.addTransceiver("video", { direction: "recvonly" });
  s.audioSender = audio.sender;
  preferCodecs(audio, "audio", (c) => c.mimeType.toLowerCase() === "audio/pcmu" && c.clockRate === 8000);
  preferCodecs(video, "video", (c) => c.mimeType.toLowerCase() === "video/h264");

  const remote = new MediaStream();
  $("view").srcObject = remote;
  pc.ontrack = (e) => {
    remote.addTrack(e.track);
    playView();
  };
  pc.onconnectionstatechange = () => {
    const c = pc.connectionState;
    if (c === "connected") {
      setState(s, "live", "");
      if (s === view)
        retry.ms = RETRY_FIRST_MS;
    } else if (c === "failed") {
      finish(s, "failed", "the connection failed");
    } else if (c === "disconnected") {
      setState(s, "connecting", "connection lost, waiting");
    }
  };
  // Candidates found before the offer leaves ride in it (the server passes them on); only
  // later ones are posted one by one. Browsers share a few connections per host among all
  // tabs, so one request per page start keeps several pages from queueing behind each other.
  const inOffer = new Set();
  pc.onicecandidate = (e) => {
    if (!e.candidate || !e.candidate.candidate || !s.id || inOffer.has(e.candidate.candidate))
      return;
    post("/candidate", { id: s.id, candidate: e.candidate.candidate }).catch(() => {});
  };

  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc, GATHER_WAIT_MS);
  const sdp = pc.localDescription.sdp;
  for (const line of sdp.split(/\r?\n/))
    if (line.startsWith("a=candidate:"))
      inOffer.add(line.slice(2));
  setState(s, "connecting", "offer sent");
  const reply = await post("/offer", { sdp });
  if (ENDED.includes(s.state)) {
    // Ended meanwhile (the page is leaving): the monitor gets its goodbye at once.
    post("/close", { id: reply.id }).catch(() => {});
    return;
  }
  s.id = reply.id;
  s.answerTimer = setTimeout(() => {
    s.answerTimer = null;
    if (s.answered || ENDED.includes(s.state))
      return;
    // The server lets go of the relay connection; a monitor that took the offer late frees
    // its session at the goodbye.
    post("/close", { id: s.id }).catch(() => {});
    finish(s, "failed", "the monitor did not answer");
  }, ANSWER_WAIT_MS);
  pollEvents(s);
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

function setTalk(state, detail) {
  talk.state = state;
  talk.on = state === "on";
  $("talk").setAttribute("aria-pressed", talk.on ? "true" : "false");
  $("talk").textContent = talk.on ? "Stop talking" : "Talk";
  if (detail !== undefined)
    $("detail").textContent = detail;
}

// Asks the monitor for talk-back, then puts the microphone on the session. A refusal (another
// viewer talks) is shown; pressed again once the monitor's talk is free, it gets it.
async function startTalk() {
  if (talk.on || talk.state === "asking" || view.state !== "live")
    return;
  const s = view;
  if (!navigator.mediaDevices) {
    $("detail").textContent = "the microphone needs a secure page (https, or the server on this computer)";
    return;
  }
  setTalk("asking", "asking the monitor for talk-back");
  let code;
  try {
    code = await control(s, "speaker", 1);
  } catch (e) {
    if (s === view)  // a session already replaced shows nothing
      setTalk("off", "talk-back: " + (e.message || e));
    return;
  }
  talk.answer = code;
  if (s !== view || s.state !== "live") {
    setTalk("off");
    return;
  }
  if (code !== CONTROL_DONE) {
    setTalk("refused", TALK_SHOWN.refused.slice(2));
    return;
  }
  let mic;
  try {
    mic = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, sampleRate: 8000, echoCancellation: true },
      video: false,
    });
  } catch (e) {
    control(s, "speaker", 0).catch(() => {});
    setTalk("off", "no microphone: " + e.name);
    return;
  }
  if (s !== view || s.state !== "live") {  // the session ended while the microphone was asked for
    mic.getTracks().forEach((t) => t.stop());
    return;
  }
  talk.mic = mic;
  // The audio section was negotiated as send-receive, so the track goes on without a new offer.
  await s.audioSender.replaceTrack(mic.getAudioTracks()[0]);
  setTalk("on", "");
}

// Takes the microphone off; with release, the monitor's talk-back is given back too, so that
// another viewer may talk.
function stopTalk(release) {
  if (!talk.on)
    return;
  if (view.audioSender)
    view.audioSender.replaceTrack(null).catch(() => {});
  if (talk.mic)
    talk.mic.getTracks().forEach((t) => t.stop());
  talk.mic = null;
  setTalk("off");
  if (release && view.id && view.state === "live")
    control(view, "speaker", 0).catch(() => {});
}

// For tests and for a person's curiosity: the session's state and its media counters.
window.viewerStats = async function () {
  const out = {
    id: view.id, state: view.state, closeReason: view.closeReason, closeReasonLocal: view.closeReasonLocal,
    error: view.error,
    connectionState: view.pc ? view.pc.connectionState : "new",
    talking: talk.on, talkState: talk.state, talkAnswer: talk.answer,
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
    (TALK_SHOWN[talk.state] || "");
}

window.addEventListener("load", () => {
  $("talk").addEventListener("click", () => (talk.on ? stopTalk(true) : startTalk()));
  $("sound").addEventListener("click", () => {
    $("view").muted = false;
    $("view").play().catch(() => {});
    $("sound").hidden = true;
  });
  setInterval(showStats, STATS_PERIOD_MS);
  start();
});

// The page is done with the monitor: no new session starts.
function leave() {
  retry.leaving = true;
  clearTimeout(retry.timer);
  retry.timer = null;
}

// Ends the session and says goodbye to the monitor, which frees its viewer slot at once.
window.viewerClose = async function () {
  leave();
  const s = view;
  if (ENDED.includes(s.state))
    return;
  finish(s, "closed", "closed here");
  if (s.id)
    await post("/close", { id: s.id }).catch(() => {});
};

window.addEventListener("pagehide", () => {
  leave();
  if (view.id && !ENDED.includes(view.state))
    navigator.sendBeacon("/close", new Blob([JSON.stringify({ id: view.id })], { type: "application/json" }));
});
