#pragma once
// A forked child process for tests that need a second process: two pipes let
// the parent and the child take turns, one character per step. The child runs
// its body and leaves through _exit with the body's result, so neither the
// test framework nor static destructors run twice.
//
// Fork before the parent opens the files the child will use: a child inherits
// the parent's open descriptors, and with them the parent's locks.

#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class TChildPipe {
public:
    TChildPipe(int in, int out) : in_(in), out_(out) {}
    void Send(char c) const
    {
        while (::write(out_, &c, 1) != 1) {
        }
    }
    // '\0' when the other side is gone.
    char Receive() const
    {
        char c = 0;
        return ::read(in_, &c, 1) == 1 ? c : '\0';
    }

private:
    int in_, out_;
};

class TChildProcess {
public:
    explicit TChildProcess(const std::function<int(const TChildPipe &)> &body)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            int rc = 100;
            try {
                rc = body(TChildPipe(down[0], up[1]));
            } catch (...) {
                rc = 101;
            }
            ::_exit(rc);
        }
        ::close(down[0]);
        ::close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    ~TChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(in_);
        ::close(out_);
    }
    TChildProcess(const TChildProcess &) = delete;
    TChildProcess &operator=(const TChildProcess &) = delete;

    TChildPipe Pipe() const { return TChildPipe(in_, out_); }
    void Send(char c) const { Pipe().Send(c); }
    char Receive() const { return Pipe().Receive(); }

    // The child's exit code; -1 when it died by a signal.
    int Wait()
    {
        if (pid_ <= 0)
            return status_;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0) {
        }
        pid_ = 0;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1, out_ = -1;
    int status_ = -1;
};
