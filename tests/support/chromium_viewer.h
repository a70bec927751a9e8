// Headless Chromium on the browser viewer page, from a GoogleTest: starts
// tools/viewer/chromium_drive.py in a network namespace (Chromium gathers no loopback
// candidates, so it needs an interface that reaches the monitor) and reads back what each page's
// window.viewerStats() reported. The run is a child process of its own, so the test's thread
// can keep pumping the monitor while Chromium watches:
//
//   chromium_viewer::run r({.netns = ns, .url = "http://10.9.0.1:8080/", .pages = 4,
//                           .seconds = 12, .work_dir = dir});
//   while (!r.finished()) pump(50);
//   chromium_viewer::result res;
//   ASSERT_TRUE(r.collect(&res)) << r.output();
//   EXPECT_GT(res.pages[0].frames_decoded, 0);
//
// Needs chromium, chromium-driver and python3-selenium (scripts/packages.txt); available()
// tells a test whether to skip. Uses cJSON for the report and tests/vamo_p2p/peer_process.h
// (add both folders to the test's include path).
#ifndef CHROMIUM_VIEWER_H
#define CHROMIUM_VIEWER_H

#include <cjson/cJSON.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"  // tests/vamo_p2p: the child process, stopped by its own pid

namespace chromium_viewer {

inline const std::string &drive_script()
{
    static const std::string s = std::string(MONITOR_SOURCE_DIR) + "/tools/viewer/chromium_drive.py";
    return s;
}

struct options {
    std::string netns;          // network namespace to run Chromium in ("" = this one)
    std::string url;            // the viewer page
    int pages = 1;              // tabs in one Chromium
    int seconds = 10;           // how long the tabs are sampled
    int stagger_ms = 0;         // between opening one tab and the next
    std::vector<int> talk;      // tabs that press "Talk" once live
    bool steered = false;       // the test steers the tabs with run::command()
    bool mdns = false;          // host candidates named by mDNS, as a browser does by default
    std::string screenshot;     // PNG of tab screenshot_page at the end ("" = none)
    int screenshot_page = 0;
    std::string work_dir;       // where the run's output goes (must exist)
};

// One page's stats as viewerStats() gave them at the last sample, and its framesDecoded per
// sample (one a second).
struct page {
    std::string state, connection_state, video_codec, audio_codec;
    long close_reason = -1;        // the library's reason in the monitor's "disconnect"
    long close_reason_local = -1;  // the reason the monitor's application gave
    long frames_decoded = 0, frame_width = 0, frame_height = 0;
    long audio_packets = 0, audio_bytes = 0;
    double audio_energy = 0;
    long talk_packets = 0, talk_bytes = 0;
    bool talking = false;
    std::string talk_state;  // "off", "asking", "on", "refused"
    long talk_answer = -99;  // the monitor's last answer to "Talk" (-99: none yet)
    bool playing = false;   // the page's video element plays
    long frames_shown = 0;  // frames it presented
    std::vector<long> frames;
};

struct result {
    std::vector<page> pages;
};

inline bool available()
{
    return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/chromedriver", X_OK) == 0 &&
           peer::run({"/usr/bin/python3", "-c", "import selenium"}) == 0;
}

class run {
public:
    explicit run(const options &o)
        : out_(o.work_dir + "/chromium_drive.out"), commands_(o.steered ? o.work_dir + "/chromium_drive.commands" : "")
    {
        std::vector<std::string> argv;
        if (!o.netns.empty())
            argv = {"ip", "netns", "exec", o.netns};
        argv.insert(argv.end(), {"/usr/bin/python3", drive_script(), "--url", o.url, "--pages",
                                 std::to_string(o.pages), "--seconds", std::to_string(o.seconds), "--stagger-ms",
                                 std::to_string(o.stagger_ms), "--log", o.work_dir + "/chromedriver.log"});
        std::string talk;
        for (int k : o.talk)
            talk += (talk.empty() ? "" : ",") + std::to_string(k);
        if (!talk.empty())
            argv.insert(argv.end(), {"--talk-pages", talk});
        if (!commands_.empty()) {
            FILE *f = fopen(commands_.c_str(), "w");
            if (f)
                fclose(f);
            argv.insert(argv.end(), {"--commands", commands_});
        }
        if (o.mdns)
            argv.push_back("--mdns");
        if (!o.screenshot.empty())
            argv.insert(argv.end(), {"--screenshot", o.screenshot, "--screenshot-page",
                                     std::to_string(o.screenshot_page)});
        proc_ = std::make_unique<peer::process>(argv, out_);
        limit_ = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds + 60 + o.pages * o.stagger_ms / 1000);
    }

    // True once the run ended (by itself, or stopped after a generous limit against hangs).
    bool finished()
    {
        if (!done_ && !(done_ = proc_->wait_exit(1)) && std::chrono::steady_clock::now() > limit_) {
            proc_->stop();
            done_ = true;
        }
        return done_;
    }
    // Waits for the end without doing anything else meanwhile.
    void wait()
    {
        while (!finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Steers a tab at the harness's next sample (a second or so): "talk K" presses tab K's
    // "Talk", "close K" closes the tab after its goodbye, "quit" ends the run as its time would.
    // The harness prints {"done": ...} once it acted (done() tells).
    void command(const std::string &line)
    {
        FILE *f = fopen(commands_.c_str(), "a");
        if (f) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    bool done(const std::string &line) const
    {
        return output().find("{\"done\": \"" + line + "\"}") != std::string::npos;
    }
    // The stats of every tab at the harness's latest sample (empty before the first).
    std::vector<page> latest() const
    {
        std::string text = output(), line, json;
        std::istringstream in(text);
        while (std::getline(in, line))
            if (line.rfind("{\"t\"", 0) == 0)
                json = line;
        std::vector<page> out;
        cJSON *root = cJSON_Parse(json.c_str());
        cJSON *pages = cJSON_GetObjectItem(root, "pages");
        for (int k = 0; k < cJSON_GetArraySize(pages); k++)
            out.push_back(page_of(cJSON_GetArrayItem(pages, k)));
        cJSON_Delete(root);
        return out;
    }
    // Everything the harness printed (samples, the result, errors).
    std::string output() const { return peer::read_text(out_); }
    // The last "RESULT" line parsed; false when the run gave none.
    bool collect(result *r) const
    {
        std::string text = output(), line;
        std::istringstream in(text);
        std::string json;
        while (std::getline(in, line))
            if (line.rfind("RESULT ", 0) == 0)
                json = line.substr(7);
        cJSON *root = cJSON_Parse(json.c_str());
        if (!root)
            return false;
        cJSON *pages = cJSON_GetObjectItem(root, "pages"), *frames = cJSON_GetObjectItem(root, "frames");
        r->pages.clear();
        for (int k = 0; k < cJSON_GetArraySize(pages); k++) {
            page pg = page_of(cJSON_GetArrayItem(pages, k));
            cJSON *f = cJSON_GetArrayItem(frames, k);
            for (int i = 0; i < cJSON_GetArraySize(f); i++)
                pg.frames.push_back(long(cJSON_GetArrayItem(f, i)->valuedouble));
            r->pages.push_back(pg);
        }
        cJSON_Delete(root);
        return !r->pages.empty();
    }

private:
    static page page_of(cJSON *p)
    {
        page pg;
        pg.state = text_of(p, "state");
        pg.connection_state = text_of(p, "connectionState");
        pg.video_codec = text_of(p, "videoCodec");
        pg.audio_codec = text_of(p, "audioCodec");
        pg.close_reason = long(number_of(p, "closeReason", -1));
        pg.close_reason_local = long(number_of(p, "closeReasonLocal", -1));
        pg.frames_decoded = long(number_of(p, "framesDecoded"));
        pg.frame_width = long(number_of(p, "frameWidth"));
        pg.frame_height = long(number_of(p, "frameHeight"));
        pg.audio_packets = long(number_of(p, "audioPacketsReceived"));
        pg.audio_bytes = long(number_of(p, "audioBytesReceived"));
        pg.audio_energy = number_of(p, "audioEnergy");
        pg.talk_packets = long(number_of(p, "talkPacketsSent"));
        pg.talk_bytes = long(number_of(p, "talkBytesSent"));
        pg.talking = cJSON_IsTrue(cJSON_GetObjectItem(p, "talking"));
        pg.talk_state = text_of(p, "talkState");
        pg.talk_answer = long(number_of(p, "talkAnswer", -99));
        pg.playing = cJSON_IsTrue(cJSON_GetObjectItem(p, "playing"));
        pg.frames_shown = long(number_of(p, "framesShown"));
        return pg;
    }
    static std::string text_of(cJSON *o, const char *name)
    {
        cJSON *v = cJSON_GetObjectItem(o, name);
        return cJSON_IsString(v) ? v->valuestring : "";
    }
    static double number_of(cJSON *o, const char *name, double none = 0)
    {
        cJSON *v = cJSON_GetObjectItem(o, name);
        return cJSON_IsNumber(v) ? v->valuedouble : none;
    }

    std::string out_;
    std::string commands_;
    std::unique_ptr<peer::process> proc_;
    bool done_ = false;
    std::chrono::steady_clock::time_point limit_;
};

}  // namespace chromium_viewer

#endif
