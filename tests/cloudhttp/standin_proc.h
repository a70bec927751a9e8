// One stand-in script (tools/cloud_standin) as a child process for one test: its own folder
// under the temporary directory, the port it writes there once listening, the request records
// it keeps, and control files replaced whole. Stopped and its folder removed at the end.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class StandInProc {
public:
    // kind names the folder ("monitor-<kind>-<pid>-<n>").
    explicit StandInProc(const std::string &kind)
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("monitor-" + kind + "-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~StandInProc()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    StandInProc(const StandInProc &) = delete;
    StandInProc &operator=(const StandInProc &) = delete;

    int port() const { return port_; }
    // True while this process holds a TCP connection to the stand-in (an exchange in
    // progress). Found among the process's own descriptors: cheap, and blind to other
    // processes, where the host-wide table takes milliseconds to read on a busy machine.
    bool connection_open() const
    {
        if (port_ == 0)
            return false;
        DIR *d = opendir("/proc/self/fd");
        if (d == nullptr)
            return false;
        bool open = false;
        while (dirent *e = readdir(d)) {
            char *end = nullptr;
            long fd = strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != 0 || fd == dirfd(d))
                continue;
            sockaddr_in a{};
            socklen_t len = sizeof a;
            // A descriptor closed or reused meanwhile only answers for what it is now.
            if (getpeername(int(fd), reinterpret_cast<sockaddr *>(&a), &len) == 0 && a.sin_family == AF_INET &&
                ntohs(a.sin_port) == port_) {
                open = true;
                break;
            }
        }
        closedir(d);
        return open;
    }
    // The stand-in's folder: files it writes for a test are read from here.
    const std::filesystem::path &dir() const { return dir_; }

    // A control file in the stand-in's folder, replaced whole so the stand-in never reads half
    // of it.
    void write_file(const std::string &name, const std::string &data)
    {
        std::filesystem::path tmp = dir_ / (name + ".part");
        std::ofstream(tmp, std::ios::binary) << data;
        std::filesystem::rename(tmp, dir_ / name);
    }
    // Every request record written so far, the file left in place (a record being written as
    // it is read may come out cut: the caller skips what does not parse).
    std::vector<std::string> all_requests()
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    // The request records written since the last call. The file stays and only grows (a
    // removal could lose a record the stand-in appends meanwhile); a record still being
    // written, without its line end, waits for the next call.
    std::vector<std::string> take_requests()
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.jsonl", std::ios::binary);
        in.seekg(std::streamoff(taken_));
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            taken_ += line.size() + 1;
            out.push_back(line);
        }
        return out;
    }

protected:
    // Runs "python3 script DIR args..." and waits (at most polls times 20 ms: generous, a
    // loaded host starts Python slowly) for its port;
    // port() stays 0 when it never came.
    void start(const char *script, const std::vector<std::string> &args, int polls)
    {
        std::vector<std::string> argv = {"python3", script, dir_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        const pid_t test = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The stand-in ends with the test, also when a time-out kills the test before its
            // destructors run.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != test)
                _exit(127);
            execv("/usr/bin/python3", cargv.data());
            _exit(127);
        }
        for (int i = 0; i < polls && port_ == 0; i++) {
            std::ifstream in(dir_ / "port");
            int p = 0;
            if (in >> p)
                port_ = p;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    static inline int count_ = 0;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    size_t taken_ = 0;  // bytes of requests.jsonl already taken
};
