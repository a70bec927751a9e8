// Runs the stand-in's own frame codec (frame_codec.py) on a list of requests and returns its
// answers, so tests check our frames against an implementation written apart from ours.
#pragma once

#include <cjson/cJSON.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// One answer: code, and the frame (bytes) or text it gave.
struct py_answer_t {
    int code = -999;
    std::string frame;
    std::string text;
    // -1 stays when an answer has no numeric seq or source, so a test can tell a missing value
    // from 0.
    long long seq = -1;
    long long source = -1;
};

// Two lowercase digits a byte, high half first: byte 0x5a gives "5a". Frames travel as hex because
// a JSON string passed as a C string would end at the first zero byte.
inline std::string to_hex(const std::string &bytes)
{
    static const char *d = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned: with a signed char, 0xaa >> 4 would be negative and index
    // before the table.
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string from_hex(const std::string &hex)
{
    std::string out;
    // Stops when no full pair is left: "abc" gives the single byte 0xab, and an empty string gives
    // no bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class PyCodec {
public:
    // Adds a request; returns its index among the answers.
    size_t encode(int channel, const std::string &ver, const std::string &key, const std::string &body,
                  int protocol, uint32_t serial, uint32_t t, uint32_t source = 1)
    {
        cJSON *r = base("encode", channel, ver, key);
        cJSON_AddStringToObject(r, "body", body.c_str());
        cJSON_AddNumberToObject(r, "protocol", protocol);
        cJSON_AddNumberToObject(r, "serial", serial);
        cJSON_AddNumberToObject(r, "t", t);
        cJSON_AddNumberToObject(r, "source", source);
        return add(r);
    }
    size_t decode(int channel, const std::string &ver, const std::string &key, const std::string &frame)
    {
        cJSON *r = base("decode", channel, ver, key);
        cJSON_AddStringToObject(r, "frame_hex", to_hex(frame).c_str());
        return add(r);
    }
    // Runs the codec on all requests added so far.
    std::vector<py_answer_t> run()
    {
        // The process id keeps test programs running at once apart. Objects within one process
        // share the directory, so their runs must not overlap.
        auto dir = std::filesystem::temp_directory_path() / ("monitor-pycodec-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        char *text = cJSON_PrintUnformatted(reqs_);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child starts.
        std::ofstream(dir / "in.json") << text;
        cJSON_free(text);
        std::vector<py_answer_t> out;
        pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", FRAME_CODEC_PY, "vectors", (dir / "in.json").c_str(),
                  (dir / "out.json").c_str(), nullptr);
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::stringstream ss;
        ss << std::ifstream(dir / "out.json").rdbuf();
        std::filesystem::remove_all(dir);
        cJSON *root = cJSON_Parse(ss.str().c_str());
        cJSON *it = nullptr;
        cJSON_ArrayForEach(it, root)
        {
            py_answer_t a;
            a.code = cJSON_GetObjectItem(it, "code")->valueint;
            if (cJSON *f = cJSON_GetObjectItem(it, "frame_hex"))
                a.frame = from_hex(f->valuestring);
            if (cJSON *t = cJSON_GetObjectItem(it, "text"))
                a.text = t->valuestring;
            // Read as a double because cJSON clamps valueint to the int range: 4000000000 would
            // come back as 2147483647.
            if (cJSON *s = cJSON_GetObjectItem(it, "seq"); s && cJSON_IsNumber(s))
                a.seq = (long long)s->valuedouble;
            if (cJSON *s = cJSON_GetObjectItem(it, "source"); s && cJSON_IsNumber(s))
                a.source = (long long)s->valuedouble;
            out.push_back(a);
        }
        cJSON_Delete(root);
        cJSON_Delete(reqs_);
        // A fresh array lets the object be used again, and the indexes start at 0 once more.
        reqs_ = cJSON_CreateArray();
        return out;
    }
    ~PyCodec() { cJSON_Delete(reqs_); }

private:
    cJSON *base(const char *op, int channel, const std::string &ver, const std::string &key)
    {
        cJSON *r = cJSON_CreateObject();
        cJSON_AddStringToObject(r, "op", op);
        cJSON_AddNumberToObject(r, "channel", channel);
        cJSON_AddStringToObject(r, "version", ver.c_str());
        cJSON_AddStringToObject(r, "key", key.c_str());
        return r;
    }
    size_t add(cJSON *r)
    {
        // The array owns the request from here on, and its place in the array is the index
        // returned: 0 for the first one.
        cJSON_AddItemToArray(reqs_, r);
        return size_t(cJSON_GetArraySize(reqs_) - 1);
    }
    cJSON *reqs_ = cJSON_CreateArray();
};
