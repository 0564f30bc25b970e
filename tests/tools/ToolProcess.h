#pragma once
// The built `tabula` as a child process: run to the end with its output
// collected, or started with pipes on standard input and output so that a
// test can feed it, read what it answers and kill it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tabula::test {

// TABULA_BIN, or the tabula built beside this test binary.
inline std::string TabulaBinary()
{
    if (const char *env = std::getenv("TABULA_BIN"))
        return env;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "src" / "tabula").string();
}

class ToolProcess {
public:
    // Starts tabula with args; stdin and stdout are pipes, stderr goes to
    // errFile (a path, or empty for /dev/null). fileSizeLimit caps every file
    // the child writes (RLIMIT_FSIZE).
    ToolProcess(const std::vector<std::string> &args, const std::string &errFile = {},
                rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const std::string binary = TabulaBinary();
        std::vector<std::string> argStore{binary};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string err = errFile.empty() ? "/dev/null" : errFile;

        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (e >= 0)
                dup2(e, 2);
            if (fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        fcntl(in_, F_SETFL, O_NONBLOCK);
        fcntl(out_, F_SETFL, O_NONBLOCK);
        signal(SIGPIPE, SIG_IGN);
    }
    ~ToolProcess()
    {
        CloseInput();
        if (out_ >= 0)
            close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    pid_t Pid() const { return pid_; }

    // Writes what the pipe takes now; returns the bytes written.
    size_t WriteSome(const std::string &data, size_t from)
    {
        if (in_ < 0 || from >= data.size())
            return 0;
        ssize_t n = write(in_, data.data() + from, data.size() - from);
        return n > 0 ? size_t(n) : 0;
    }
    void CloseInput()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // Appends what standard output holds now; false at its end.
    bool ReadSome(std::string &into)
    {
        char buf[4096];
        for (;;) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, size_t(n));
                continue;
            }
            return !(n == 0);
        }
    }
    // Waits up to timeout for either pipe to be ready.
    void Poll(int timeoutMs)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}};
        poll(fds, in_ >= 0 ? 2 : 1, timeoutMs);
    }
    void Kill() { kill(pid_, SIGKILL); }
    // The exit status, or -1 when it did not end within the timeout (it is
    // killed then), or 128 + signal.
    int Wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                reaped_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs tabula to its end (bounded by timeout), with input on stdin.
inline ToolResult RunToolProcess(const std::vector<std::string> &args, const std::string &input = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120),
                                 const std::string &errFile = {}, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    ToolProcess p(args, errFile, fileSizeLimit);
    ToolResult r;
    size_t written = 0;
    if (input.empty())
        p.CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (written < input.size()) {
            written += p.WriteSome(input, written);
            if (written == input.size())
                p.CloseInput();
        }
        if (!p.ReadSome(r.out))
            break;
        if (std::chrono::steady_clock::now() > deadline)
            break;
        p.Poll(50);
    }
    r.status = p.Wait(std::chrono::milliseconds(std::max<long long>(
        0,
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count())));
    return r;
}

struct ToolOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// As RunToolProcess, with standard error collected as well.
inline ToolOutcome RunToolCollecting(const std::vector<std::string> &args, const std::string &input = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(120),
                                     rlim_t fileSizeLimit = RLIM_INFINITY)
{
    char path[] = "/tmp/tabula-stderr-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    const ToolResult r = RunToolProcess(args, input, timeout, path, fileSizeLimit);
    ToolOutcome o{r.status, r.out, {}};
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; in >= 0 && (n = read(in, buf, sizeof buf)) > 0;)
        o.err.append(buf, size_t(n));
    if (in >= 0)
        close(in);
    unlink(path);
    return o;
}

} // namespace tabula::test
