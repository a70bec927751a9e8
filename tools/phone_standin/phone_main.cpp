// The phone stand-in: a P2P library process on the connect side that reaches the device through
// the cloud stand-in's signalling relay, signs in with the admission record and runs a script
// of actions. What it receives goes to an output folder (see README.md).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phone_wire.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

// A session has four channels, and channel_reader picks a parser by number: 0 carries commands and
// replies, 3 carries downloads, and 1 and 2 carry media. Talk-back frames also go out on 2. main
// sizes the library's buffers and starts its reader threads from this count.
constexpr int CHANNELS = 4;
// Bounds how long a reader sits in one receive, and so how long main waits at join once g_stop is
// set.
constexpr int RECV_WAIT_MS = 200;
constexpr int SEND_WAIT_MS = 5000;
// 320 bytes every 40 ms is 8000 bytes a second, which is real time for audio with one byte per
// sample at 8 kHz.
constexpr size_t TALK_PIECE = 320;
constexpr int TALK_PERIOD_MS = 40;
constexpr uint32_t SEND_BUF = 512 * 1024, RECV_BUF = 2 * 1024 * 1024;

// The command line as parsed by main. A zero relay_port or an empty device means the option was
// not given and ends in usage(). An empty digest means main derives it from password and
// local_key.
struct options_t {
    int relay_port = 0;
    std::string id = "phone1", device, out = ".", password, local_key, user = "admin", digest;
    std::string token = "{}";
    uint32_t magic = phone::MAGIC;
    int connect_ms = 20000;
    // Pause between starting the channel readers and sending the admission record; 0 sends it at
    // once.
    int settle_ms = 0;
    std::string frame_times;
    std::vector<std::string> script;
};

// ---- output: the JSON log, one object per line ----------------------------------------------------

std::mutex g_log_mu;
std::ofstream g_log;
// Quotes a string for the log. Quotes and backslashes are escaped and control characters become
// spaces, so a value cannot break the one-object-per-line format: a"b comes out as "a\"b". Bytes
// from 0x80 up pass through unchanged.
std::string json_text(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        // The comma operator keeps both appends in the one branch: first the backslash, then the
        // character. The cast in the next test matters where char is signed, since bytes from 0x80
        // up would otherwise count as below 0x20 and be blanked.
        if (c == '"' || c == '\\')
            o += '\\', o += c;
        else if (static_cast<unsigned char>(c) < 0x20)
            o += ' ';
        else
            o += c;
    }
    return o + "\"";
}
// Writes the object to the log file and to stdout under one lock, so lines from different threads
// do not mix. std::endl flushes, which lets a watching process see an event as soon as it is
// logged. It takes no lock but g_log_mu, so it may be called with g_state_mu held, as
// write_outputs does.
void log_line(const std::string &obj)
{
    std::lock_guard<std::mutex> l(g_log_mu);
    g_log << obj << std::endl;
    std::cout << obj << std::endl;
}

// ---- the relay line -------------------------------------------------------------------------------

int g_relay = -1;
std::mutex g_relay_mu;
// Sends one newline-terminated message. The lock is held until the whole line is out, because a
// message split over several send calls could otherwise have another thread's line in its middle.
// MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would end
// the process.
void relay_send(const std::string &line)
{
    std::lock_guard<std::mutex> l(g_relay_mu);
    std::string t = line + "\n";
    size_t off = 0;
    while (off < t.size()) {
        ssize_t n = ::send(g_relay, t.data() + off, t.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}
// The library's outgoing signalling: the text is taken by its length, and relay_send adds the
// newline that ends a message on the relay.
void on_signaling(const char *, const char *text, int len) { relay_send(std::string(text, static_cast<size_t>(len))); }

// A disconnect names the reason the device closed with ("close_reason_local").
void note_disconnect(const std::string &line)
{
    // A plain text search is enough here, as the line is passed on to the library whatever this
    // function finds.
    if (line.find("\"disconnect\"") == std::string::npos)
        return;
    // 21 is the length of the searched key with its quotes and colon, so atoi starts at the
    // number: "close_reason_local":7 logs 7. A disconnect without the key logs -1.
    size_t at = line.find("\"close_reason_local\":");
    int reason = at == std::string::npos ? -1 : atoi(line.c_str() + at + 21);
    log_line("{\"event\":\"disconnect\",\"close_reason\":" + std::to_string(reason) + "}");
}

// Thread body for incoming signalling. It blocks in recv until the relay closes, an error occurs,
// or main shuts the socket down to end the thread.
void relay_reader()
{
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(g_relay, buf, sizeof(buf), 0);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // TCP keeps no message boundaries, so one recv may hold several lines or part of one.
        // Complete lines are taken off the front and an unfinished tail waits in pending for the
        // next recv.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.empty())
                continue;
            note_disconnect(line);
            vamo_p2p_rtc_set_signaling("", line.c_str(), static_cast<int>(line.size()));
        }
    }
}

// Connects to the relay on this host and announces the id as the first line on the connection.
// Returns the socket, or -1 with nothing left open.
int relay_connect(int port, const std::string &id)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Must be set before relay_send, which writes to g_relay and not to a descriptor passed in.
    g_relay = fd;
    relay_send("{\"id\":" + json_text(id) + "}");
    return fd;
}

// ---- the session's channels -------------------------------------------------------------------------

std::atomic<int> g_handle{0};
// Checked by the readers between two receives, so data already received is still written and
// parsed before they leave.
std::atomic<bool> g_stop{false};
std::atomic<int> g_closed{0};  // the receive code that ended the session
// Guards the request names, media, download and counters below, which the reader threads fill
// while the script runs. It is not recursive, so code that already holds it must not call anything
// that locks it again, such as command().
std::mutex g_state_mu;
std::map<uint32_t, std::string> g_req_names;  // request id -> "live", "playback", "talk", ...
std::map<uint32_t, phone::video_depack> g_video;  // by request id
std::map<uint32_t, std::vector<uint8_t>> g_audio;  // by request id
// The payload type last seen for each audio request; write_outputs picks the file extension from
// it.
std::map<uint32_t, uint32_t> g_audio_pt;
phone::dl_file g_download;
// Counts from the start of the session and is not reset between actions, so wait-replies has to be
// given a running total.
uint32_t g_replies = 0;
uint32_t g_bad_blocks = 0;
std::ofstream g_frame_times;  // --frame-times: each video frame's last word and arrival time

// Monotonic time does not jump when the wall clock is set, so differences between two values are
// meaningful. The value itself is not a date. Seconds are widened before the multiplication so
// that it is done in 64 bits.
uint64_t mono_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

// Reads g_req_names without locking, so the caller must hold g_state_mu. A request that was given
// no name, say 105, becomes "req105".
std::string req_name(uint32_t id)
{
    auto it = g_req_names.find(id);
    return it == g_req_names.end() ? "req" + std::to_string(id) : it->second;
}

// Callback of the channel 0 parser. It logs the payload as little-endian 32-bit words; leftover
// bytes that do not fill a word are not shown, so a 10-byte payload gives two words while "len"
// still says 10.
void on_reply(const phone::cmd_header_t &h, const std::vector<uint8_t> &payload)
{
    std::string words;
    for (size_t i = 0; i + 4 <= payload.size(); i += 4)
        words += (words.empty() ? "" : ",") + std::to_string(phone::get32(payload.data() + i));
    {
        // The lock covers the counter alone and is released before logging. The count rises first,
        // so wait-replies can return slightly ahead of the reply's log line.
        std::lock_guard<std::mutex> l(g_state_mu);
        g_replies++;
    }
    log_line("{\"event\":\"reply\",\"req_id\":" + std::to_string(h.req_id) + ",\"cmd\":" + std::to_string(h.cmd) +
             ",\"sub_op\":" + std::to_string(h.sub_op) + ",\"dir\":" + std::to_string(h.dir) +
             ",\"len\":" + std::to_string(h.len) + ",\"words\":[" + words + "]}");
}

// Callback of the media parsers, run on the reader threads of channels 1 and 2, hence the lock.
// Packets are sorted by request id and not by channel, so live and playback data end up in
// separate outputs. A payload type other than H.264 or H.265 is kept as audio.
void on_media(const phone::media_packet_t &p)
{
    std::lock_guard<std::mutex> l(g_state_mu);
    if (p.pt == phone::PT_H264 || p.pt == phone::PT_H265) {
        // The first packet of a request creates its depacketizer. It has to persist between
        // packets, since it holds the sequence state and any half-built fragment.
        phone::video_depack &v = g_video[p.request_id];
        v.add(p);
        // A frame is whole with its marker bit: its last four bytes name it (benchmarks).
        if (p.marker && g_frame_times.is_open() && v.annexb().size() >= 4)
            g_frame_times << phone::get32(v.annexb().data() + v.annexb().size() - 4) << " " << mono_us() << "\n";
    } else {
        // Audio payloads are joined in the order they arrive, with no check of sequence numbers.
        auto &a = g_audio[p.request_id];
        a.insert(a.end(), p.payload.begin(), p.payload.end());
        g_audio_pt[p.request_id] = p.pt;
    }
}

// Callback of the channel 3 parser. A block that dl_file refuses is counted for the summary and
// does not stop the stream.
void on_block(const phone::dl_block_t &b, const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> l(g_state_mu);
    if (!g_download.add(b, data, len))
        g_bad_blocks++;
}

// Thread body, one per channel. Received bytes go to chN.raw and then to the parser for that
// channel, which calls on_reply, on_media or on_block from this same thread. It ends on g_stop, on
// a receive error or on a stream it cannot parse.
void channel_reader(int channel, const std::string &dir)
{
    std::ofstream raw(dir + "/ch" + std::to_string(channel) + ".raw", std::ios::binary);
    phone::cmd_reader cmd(on_reply);
    phone::media_reader media(on_media);
    phone::dl_reader dl(on_block);
    std::vector<uint8_t> buf(65536);
    while (!g_stop) {
        // len goes in as the room in the buffer and comes back as the bytes received, so it has to
        // be reset before every call.
        int len = static_cast<int>(buf.size());
        int rc = vamo_p2p_rtc_recv(g_handle, channel, buf.data(), &len, RECV_WAIT_MS);
        // -3 and an empty success both count as nothing to read yet. Going round again also gives
        // the loop its chance to see g_stop.
        if (rc == -3 || (rc == 0 && len <= 0))
            continue;
        if (rc != 0) {
            int zero = 0;
            // Several readers may see the same session end. The exchange succeeds for the first
            // one, which stores its code and logs the event; the others find g_closed non-zero and
            // leave quietly.
            if (g_closed.compare_exchange_strong(zero, rc))
                log_line("{\"event\":\"closed\",\"channel\":" + std::to_string(channel) + ",\"code\":" +
                         std::to_string(rc) + "}");
            return;
        }
        // The raw copy is written and flushed before parsing, so the bytes that upset a parser are
        // on disk when bad_stream is logged.
        raw.write(reinterpret_cast<const char *>(buf.data()), len);
        raw.flush();
        const uint8_t *d = buf.data();
        size_t n = static_cast<size_t>(len);
        if (channel == 0)
            cmd.feed(d, n);
        else if (channel == 3)
            dl.feed(d, n);
        else
            media.feed(d, n);
        // Only the parser that was fed can have turned bad. After that the message boundaries are
        // lost, so this reader stops while the other channels and the session go on.
        if (cmd.bad() || media.bad() || dl.bad()) {
            log_line("{\"event\":\"bad_stream\",\"channel\":" + std::to_string(channel) + "}");
            return;
        }
    }
}

// Repeats the send until everything is taken, as the library may accept part of the data. Returns
// 0 on success or a negative code; empty data succeeds without a send.
int send_all(int channel, const std::vector<uint8_t> &data)
{
    size_t off = 0;
    while (off < data.size()) {
        int rc = vamo_p2p_rtc_send(g_handle, channel, data.data() + off, static_cast<int>(data.size() - off),
                                   SEND_WAIT_MS);
        // A send that takes nothing becomes -1, because returning its 0 would look like success to
        // the callers.
        if (rc <= 0)
            return rc == 0 ? -1 : rc;
        off += static_cast<size_t>(rc);
    }
    return 0;
}

// ---- the script ------------------------------------------------------------------------------------

uint32_t g_next_req = 100;
// Set up by talk-start, which stores the request id, and copied by talk-send for the frames it
// builds.
phone::talk_params_t g_talk;

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sends one command on channel 0 under a fresh request id. Returns that id, or the negative code
// from send_all, so callers test for > 0. Success means the bytes were handed over, not that the
// device answered; replies arrive through on_reply.
int command(uint16_t cmd, uint16_t sub, const std::vector<uint32_t> &words, const std::string &name = "")
{
    uint32_t req = g_next_req++;
    // The name becomes the base of the output file for data that carries this request id, so
    // starts are named and stops are not.
    if (!name.empty()) {
        std::lock_guard<std::mutex> l(g_state_mu);
        g_req_names[req] = name;
    }
    int rc = send_all(0, phone::cmd_build(cmd, sub, req, words));
    log_line("{\"event\":\"request\",\"req_id\":" + std::to_string(req) + ",\"cmd\":" + std::to_string(cmd) +
             ",\"sub_op\":" + std::to_string(sub) + ",\"rc\":" + std::to_string(rc) + "}");
    return rc == 0 ? static_cast<int>(req) : rc;
}

// Argument i as a number, or def when it is absent. Base 0 reads 0x10 as 16 but also takes a
// leading zero as octal: 010 is 8 and 08 is 0, so months and days are written without padding.
uint32_t word(const std::vector<std::string> &a, size_t i, uint32_t def = 0)
{
    return i < a.size() ? static_cast<uint32_t>(strtoul(a[i].c_str(), nullptr, 0)) : def;
}

// One action; false when unknown or failed to send.
bool run_action(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> a;
    // Splits on whitespace with no quoting, so a path in an action cannot contain spaces.
    for (std::string w; in >> w;)
        a.push_back(w);
    // Blank lines count as done, which lets script files use them freely.
    if (a.empty())
        return true;
    const std::string &op = a[0];
    std::vector<uint32_t> w;
    for (size_t i = 1; i < a.size(); i++)
        w.push_back(word(a, i));
    if (op == "wait") {
        std::this_thread::sleep_for(std::chrono::milliseconds(word(a, 1, 1000)));
        return true;
    }
    if (op == "wait-replies") {  // N [ms]: until N replies in all
        // Time is counted in 20 ms sleeps, so the limit is approximate. The replies are checked
        // before g_closed, so a session that ended after enough replies still counts as success.
        for (uint32_t t = 0; t < word(a, 2, 20000); t += 20) {
            {
                std::lock_guard<std::mutex> l(g_state_mu);
                if (g_replies >= word(a, 1, 1))
                    return true;
            }
            if (g_closed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    if (op == "wait-closed") {  // [ms]
        // Succeeds as soon as a reader has recorded a closing code, and fails if the time runs out
        // with the session still up.
        for (uint32_t t = 0; t < word(a, 1, 30000) && !g_closed; t += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return g_closed != 0;
    }
    if (op == "wait-file") {  // PATH [ms]: until the file exists or the session ends
        for (uint32_t t = 0; t < word(a, 2, 120000) && !g_closed; t += 20) {
            if (access(a.size() > 1 ? a[1].c_str() : "", F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Getting here means the time ran out or the session ended; the second counts as success,
        // so a script can go on after a close.
        return g_closed != 0;
    }
    if (op == "run-file") {  // PATH [ms]: waits for the file a test writes, then runs its lines
        // Polls for the file as wait-file does, but a session that ends first is a failure here.
        for (uint32_t t = 0; t < word(a, 2, 120000) && access(a.size() > 1 ? a[1].c_str() : "", F_OK) != 0; t += 20) {
            if (g_closed)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(a.size() > 1 ? a[1] : "");
        if (!in)
            return false;
        bool all = true;
        // Lines go back through run_action, so a file may itself hold run-file lines. A failed
        // line is remembered in the result, and the lines after it still run.
        for (std::string l; std::getline(in, l);) {
            bool ok = run_action(l);
            log_line("{\"event\":\"action\",\"action\":" + json_text(l) + ",\"ok\":" + (ok ? "true" : "false") + "}");
            all &= ok;
        }
        return all;
    }
    if (op == "cmd") {  // CMD SUB WORDS...
        // w holds every argument as a number, and CMD and SUB are removed to leave the payload
        // words: "cmd 6 0 1 0" sends {1, 0}. The min keeps the erase in range when fewer than two
        // arguments were given.
        w.erase(w.begin(), w.begin() + std::min<size_t>(2, w.size()));
        return command(static_cast<uint16_t>(word(a, 1)), static_cast<uint16_t>(word(a, 2)), w) > 0;
    }
    // In the command 6 requests here the second word selects the operation: 0 starts video, 3
    // stops it, 4 starts sound and 5 stops it. The first word carries the stream index for a video
    // start.
    if (op == "video-start")  // [stream index]
        return command(6, 0, {word(a, 1), 0}, "live") > 0;
    if (op == "video-stop")
        return command(6, 0, {0, 3}) > 0;
    if (op == "audio-start")
        return command(6, 0, {0, 4}, "live-audio") > 0;
    if (op == "audio-stop")
        return command(6, 0, {0, 5}) > 0;
    if (op == "talk-start") {
        int req = command(8, 0, {0, 0}, "talk");
        // The id of this request goes into the header of the talk frames sent later. It is 0 if
        // the request could not be sent.
        g_talk.req_id = req > 0 ? static_cast<uint32_t>(req) : 0;
        return req > 0;
    }
    if (op == "talk-stop")
        return command(8, 0, {0, 1}) > 0;
    if (op == "talk-send") {  // FILE [codec]: the file's bytes in 320-byte frames, 40 ms apart
        std::vector<uint8_t> data = read_file(a.size() > 1 ? a[1] : "");
        // Works on a copy, so a codec given here applies to this file and not to later talk-send
        // actions.
        phone::talk_params_t p = g_talk;
        if (a.size() > 2)
            p.codec = word(a, 2);
        uint32_t ts = 0;
        // An 800-byte file goes out as frames of 320, 320 and 160 bytes with timestamps 0, 40 and
        // 80. Timestamps start from 0 again for each file. The sleep after each frame keeps the
        // pace near real time.
        for (size_t off = 0; off < data.size(); off += TALK_PIECE, ts += TALK_PERIOD_MS) {
            size_t n = std::min(TALK_PIECE, data.size() - off);
            if (send_all(2, phone::talk_frame(p, ts, data.data() + off, n)) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(TALK_PERIOD_MS));
        }
        log_line("{\"event\":\"talk_sent\",\"bytes\":" + std::to_string(data.size()) + "}");
        return true;
    }
    if (op == "month")  // YEAR MONTH
        return command(3, 0, {0, word(a, 1), word(a, 2)}) > 0;
    if (op == "day")  // YEAR MONTH DAY
        return command(3, 1, {0, word(a, 1), word(a, 2), word(a, 3)}) > 0;
    // PLAY_FROM falls back to START, so "playback-start 500" sends {0, 0, 500, 0, 500}.
    if (op == "playback-start")  // START [PLAY_FROM]
        return command(7, 0, {0, 0, word(a, 1), 0, word(a, 2, word(a, 1))}, "playback") > 0;
    if (op == "playback-stop")
        return command(7, 0, {0, 3}) > 0;
    if (op == "playback-audio-on")  // the recordings' sound, kept as playback-audio
        return command(7, 0, {0, 4}, "playback-audio") > 0;
    if (op == "download-start")  // START
        return command(11, 0, {0, 0, word(a, 1), 0}, "download") > 0;
    if (op == "download-stop")
        return command(11, 0, {0, 1}) > 0;
    if (op == "send-raw") {  // CHANNEL FILE
        // The bytes go out exactly as they are in the file, with no header added, so the file must
        // hold any framing the channel expects.
        return send_all(static_cast<int>(word(a, 1)), read_file(a.size() > 2 ? a[2] : "")) == 0;
    }
    log_line("{\"event\":\"unknown_action\",\"action\":" + json_text(line) + "}");
    return false;
}

// Writes the collected streams and logs the summary. main calls it after the readers have been
// joined, so the data is final; the lock is still taken because req_name relies on it.
void write_outputs(const std::string &dir)
{
    std::lock_guard<std::mutex> l(g_state_mu);
    std::string summary = "{\"event\":\"summary\",\"video\":[";
    bool first = true;
    for (auto &[req, v] : g_video) {
        std::string name = req_name(req);
        std::ofstream(dir + "/" + name + ".h264", std::ios::binary)
            .write(reinterpret_cast<const char *>(v.annexb().data()), static_cast<std::streamsize>(v.annexb().size()));
        summary += std::string(first ? "" : ",") + "{\"name\":" + json_text(name) + ",\"req_id\":" +
                   std::to_string(req) + ",\"packets\":" + std::to_string(v.packets()) + ",\"frames\":" +
                   std::to_string(v.frames()) + ",\"seq_gaps\":" + std::to_string(v.seq_gaps()) + ",\"bytes\":" +
                   std::to_string(v.annexb().size()) + "}";
        first = false;
    }
    summary += "],\"audio\":[";
    first = true;
    for (auto &[req, bytes] : g_audio) {
        // on_media stores the payload type together with the bytes, so every entry in g_audio has
        // one.
        uint32_t pt = g_audio_pt[req];
        std::string name = req_name(req) + (pt == phone::PT_PCMU ? ".ulaw" : pt == phone::PT_PCMA ? ".alaw" : ".audio");
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        summary += std::string(first ? "" : ",") + "{\"name\":" + json_text(name) + ",\"pt\":" + std::to_string(pt) +
                   ",\"bytes\":" + std::to_string(bytes.size()) + "}";
        first = false;
    }
    summary += "],\"download\":{\"complete\":" + std::string(g_download.complete() ? "true" : "false") +
               ",\"bytes\":" + std::to_string(g_download.data().size()) +
               ",\"bad_blocks\":" + std::to_string(g_bad_blocks) + "}}";
    // Written even when the download is incomplete; bytes that did not arrive are zero, and
    // "complete" in the summary tells the two cases apart.
    if (!g_download.data().empty())
        std::ofstream(dir + "/download.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(g_download.data().data()),
                   static_cast<std::streamsize>(g_download.data().size()));
    log_line(summary);
}

int usage()
{
    fprintf(stderr,
            "usage: phone_standin --relay PORT --device ID --out DIR (--password-file F | --password P)\n"
            "       --local-key K [--id PHONE_ID] [--user U] [--digest HEX] [--magic N] [--token JSON]\n"
            "       [--connect-ms MS] [--settle-ms MS] [--frame-times FILE] [--script FILE] [ACTION ...]\n");
    return 2;
}

}  // namespace

// Connects the relay, then the library, then the session, signs in, runs the script and tears down
// in reverse. Exit codes: 0 when the script's actions succeeded, 1 when the relay, the library or
// the session could not be set up, 2 for bad usage, 3 when an action failed.
int main(int argc, char **argv)
{
    options_t o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and steps past it; an option at the
        // very end gets an empty string.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--relay")
            o.relay_port = atoi(next().c_str());
        else if (a == "--id")
            o.id = next();
        else if (a == "--device")
            o.device = next();
        else if (a == "--out")
            o.out = next();
        else if (a == "--password")
            o.password = next();
        else if (a == "--password-file") {
            // Reads the first line alone, so the newline that ends the file does not become part
            // of the password.
            std::ifstream in(next());
            std::getline(in, o.password);
        } else if (a == "--local-key")
            o.local_key = next();
        else if (a == "--user")
            o.user = next();
        else if (a == "--digest")
            o.digest = next();
        else if (a == "--magic")
            o.magic = static_cast<uint32_t>(strtoul(next().c_str(), nullptr, 0));
        else if (a == "--token")
            o.token = next();
        else if (a == "--connect-ms")
            o.connect_ms = atoi(next().c_str());
        else if (a == "--settle-ms")
            o.settle_ms = atoi(next().c_str());
        else if (a == "--frame-times")
            o.frame_times = next();
        else if (a == "--script") {
            // Script lines join the same list as bare arguments, in command-line order. A bare
            // argument is one whole action, so an action with parameters is quoted, as in "wait
            // 500".
            std::ifstream in(next());
            for (std::string l; std::getline(in, l);)
                o.script.push_back(l);
        } else if (a.rfind("--", 0) == 0)
            return usage();
        else
            o.script.push_back(a);
    }
    if (!o.relay_port || o.device.empty())
        return usage();
    // Opened before anything can fail, so a failed relay connection is logged too. The stream does
    // not create folders, so the output folder must exist already.
    g_log.open(o.out + "/phone_log.jsonl");
    if (!o.frame_times.empty())
        g_frame_times.open(o.frame_times);
    if (relay_connect(o.relay_port, o.id) < 0) {
        log_line("{\"event\":\"relay_failed\"}");
        return 1;
    }
    vamo_p2p_rtc_options_t opt{};
    // snprintf cuts an id that is too long for the field and still ends it with a NUL.
    snprintf(opt.local_id, sizeof(opt.local_id), "%s", o.id.c_str());
    opt.on_signaling = on_signaling;
    opt.max_channel_number = CHANNELS;
    opt.max_session_number = 1;
    for (int c = 0; c < CHANNELS; c++) {
        opt.max_send_buffer_size[c] = SEND_BUF;
        opt.max_recv_buffer_size[c] = RECV_BUF;
    }
    if (vamo_p2p_rtc_init(&opt) != 0) {
        log_line("{\"event\":\"init_failed\"}");
        return 1;
    }
    // Started after init, because it hands lines to the library, and before connect, so that
    // signalling from the other side is taken in while the connection is being set up.
    std::thread relay(relay_reader);
    int h = vamo_p2p_rtc_connect(o.device.c_str(), o.token.c_str(), static_cast<int>(o.token.size()), "phone-trace",
                                 {0, static_cast<uint32_t>(o.connect_ms)});
    log_line("{\"event\":\"connect\",\"code\":" + std::to_string(h) + "}");
    int status = 1;
    if (h > 0) {
        // The readers use g_handle from their first receive, so it is stored before they start.
        g_handle = h;
        std::vector<std::thread> readers;
        for (int c = 0; c < CHANNELS; c++)
            readers.emplace_back(channel_reader, c, o.out);
        if (o.settle_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
        // A digest given on the command line is used as it is, and password and local key then
        // play no part.
        std::string digest = o.digest.empty() ? phone::auth_digest(o.password, o.local_key) : o.digest;
        // Goes out before the script runs, so the admission record is the first thing sent on
        // channel 0.
        int rc = send_all(0, phone::auth_record(o.user, digest, o.magic));
        log_line("{\"event\":\"signed_in\",\"rc\":" + std::to_string(rc) + "}");
        status = 0;
        // A failed action sets the exit status, but the remaining actions still run.
        for (const std::string &action : o.script) {
            bool ok = run_action(action);
            log_line("{\"event\":\"action\",\"action\":" + json_text(action) + ",\"ok\":" + (ok ? "true" : "false") +
                     "}");
            if (!ok)
                status = 3;
        }
        // Stop, join, then write: the outputs are complete only once no reader can add to them.
        g_stop = true;
        for (auto &t : readers)
            t.join();
        write_outputs(o.out);
        // Skipped when a reader has already seen the session end.
        if (!g_closed)
            vamo_p2p_rtc_close(h, 1);
        // Waits up to 100 × 20 ms, about two seconds, for the library to report -11 for this
        // handle.
        for (int i = 0; i < 100 && vamo_p2p_rtc_check_session(h) != -11; i++)
            usleep(20000);
    }
    usleep(200000);  // the goodbye leaves before the library goes
    // Wakes the relay thread out of its blocking recv, without which join would wait for the relay
    // to hang up. The descriptor is closed after the join, so its number cannot be reused while
    // the thread still reads from it.
    shutdown(g_relay, SHUT_RDWR);
    relay.join();
    close(g_relay);
    vamo_p2p_rtc_deinit();
    log_line("{\"event\":\"end\",\"status\":" + std::to_string(status) + "}");
    return status;
}
