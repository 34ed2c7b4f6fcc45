#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Eventually.h"
#include "common/TempFolder.h"

namespace trv4::test {

struct ChildProcessOptions {
    std::vector<std::string> environment;  // "NAME=value", added to the test's own
    std::optional<std::string> input;      // piped in; nothing: /dev/null
    int inputFd = -1;                      // used instead when not -1
    std::function<bool()> beforeExec;
};

// A program run as a child process, its standard output and error caught in files.
// Standard input is /dev/null, the given text (through a pipe, closed after it), or a
// descriptor of the test's (a pseudo-terminal). beforeExec runs in the child between fork and
// exec, so it may only make system calls (it returns false to give up with status 120).
class ChildProcess {
public:
    using Options = ChildProcessOptions;

    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 Options options = {})
        : folder_("trv4-child") {
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        envStrings.insert(envStrings.end(), options.environment.begin(), options.environment.end());
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (folder_.path() / "out").string();
        const std::string err = (folder_.path() / "err").string();

        int pipeFds[2] = {-1, -1};
        if (options.input && ::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int in = options.inputFd;
            if (options.input) {
                ::close(pipeFds[1]);
                in = pipeFds[0];
            } else if (in < 0) {
                in = ::open("/dev/null", O_RDONLY);
            }
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 ||
                ::dup2(errFd, 2) < 0) {
                ::_exit(121);
            }
            if (options.beforeExec && !options.beforeExec()) ::_exit(120);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(122);
        }
        if (options.input) {
            ::close(pipeFds[0]);
            const std::string& text = *options.input;
            // Small enough for the pipe's buffer: the write cannot block.
            [[maybe_unused]] const ssize_t put = ::write(pipeFds[1], text.data(), text.size());
            ::close(pipeFds[1]);
        }
    }

    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) { ::kill(pid_, signal); }

    // False once the process has ended (then Wait returns at once).
    pid_t Pid() const { return pid_; }

    bool Running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    // The exit status; -1 when it had to be killed after the time-out or died of a signal.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (exited_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    std::string Out() const { return ReadBytes(folder_.path() / "out"); }
    std::string Err() const { return ReadBytes(folder_.path() / "err"); }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace trv4::test
