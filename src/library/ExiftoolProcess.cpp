/*
 * Keeps one exiftool process running in -stay_open mode and talks to it over a socket pair that
 * serves as its stdin, stdout and stderr. run() starts the process when there is none, sends the
 * arguments closed by a numbered -execute, and collects output until the matching ready mark. A
 * timeout, a failed send or an ended stream kills the process, and the next run() starts another.
 * mutex_ lets one command through at a time and guards the pid and socket; forking happens on a
 * separate thread with its own mutex.
 */
#include "library/ExiftoolProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwell {
namespace {

// One argument as an argfile line. "#[CSTR]" lines take C escapes, so an argument holding a line
// break (a file name may) still reaches exiftool as one argument, byte for byte.
std::string argfileLine(const std::string& argument) {
    std::string line = "#[CSTR]";
    for (char c : argument) {
        switch (c) {
        // Without the doubling, a name holding a backslash followed by "n" would reach exiftool as
        // a line break.
        case '\\': line += "\\\\"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '"': line += "\\\""; break;
        default: line += c;
        }
    }
    line += '\n';
    return line;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to an exited exiftool into an error return; a SIGPIPE would
        // by default end this whole process. A send may take only part of the data, hence the
        // loop.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The program to execute: `program` itself when it has a slash, else the first executable of that
// name along PATH (resolved before the fork: the child may only make async-signal-safe calls).
std::string resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // "<=" lets a trailing colon count as a last, empty entry, which means the current folder: for
    // "/bin:" start becomes 5, equal to the size, and "." is tried.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

ExiftoolProcess::ExiftoolProcess(std::string program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout) {}

ExiftoolProcess::~ExiftoolProcess() {
    {
        std::lock_guard lock(mutex_);
        stopLocked(true);
    }
    // The thread goes only after exiftool has been stopped: its exit triggers the parent-death
    // signal, which would kill the process before its polite stop.
    if (forker_.joinable()) {
        forker_.request_stop();
        forker_.join();
    }
}

ExiftoolProcess& ExiftoolProcess::shared() {
    static ExiftoolProcess process;
    return process;
}

pid_t ExiftoolProcess::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

// Linux sends the parent-death signal when the thread that forked ends, not the whole process.
// Forking on the caller's thread would therefore kill exiftool as soon as that thread finished.
pid_t ExiftoolProcess::forkOnLongLivedThread(const std::function<pid_t()>& fork) {
    std::unique_lock lock(forkerMutex_);
    if (!forker_.joinable()) forker_ = std::jthread([this](std::stop_token stop) { forkerLoop(stop); });
    // Only the address is kept. It stays valid because this call waits below until the function
    // has run.
    forkRequest_ = &fork;
    forkDone_ = false;
    // One condition variable carries both the request and the answer, so each side waits on its
    // own predicate.
    forkerWake_.notify_all();
    forkerWake_.wait(lock, [this] { return forkDone_; });
    return forkResult_;
}

void ExiftoolProcess::forkerLoop(std::stop_token stop) {
    std::unique_lock lock(forkerMutex_);
    for (;;) {
        forkerWake_.wait(lock, stop, [this] { return forkRequest_ != nullptr; });
        if (!forkRequest_) return;  // stop requested
        forkResult_ = (*forkRequest_)();
        forkRequest_ = nullptr;
        forkDone_ = true;
        forkerWake_.notify_all();
    }
}

bool ExiftoolProcess::startLocked() {
    const std::string executable = resolveProgram(program_);
    if (executable.empty()) return false;
    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process starts. A stray copy of the
    // child's end would hide from recv() that exiftool has died.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;

    // Built before the fork because the child may not allocate. The strings must stay unchanged
    // afterwards, since raw points into them.
    std::vector<std::string> argv = {program_, "-stay_open", "True", "-@", "-"};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t parent = ::getpid();
    const int childEnd = fds[1];

    pid_t child = forkOnLongLivedThread([&]() -> pid_t {
        const pid_t pid = ::fork();
        // Covers the parent, which gets the child's pid, and a failed fork, which gives -1.
        if (pid != 0) return pid;
        // The child: async-signal-safe calls only.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(127);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
        // dup2 clears close-on-exec on the copies; both original ends close at exec.
        if (::dup2(childEnd, STDIN_FILENO) < 0 || ::dup2(childEnd, STDOUT_FILENO) < 0 ||
            ::dup2(childEnd, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execve(executable.c_str(), raw.data(), environ);
        ::_exit(127);
    });
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return false;
    }
    pid_ = child;
    socket_ = fds[0];
    // Means only that the fork worked. If execve() fails, the child exits and run() notices a
    // failed send or an ended stream.
    return true;
}

void ExiftoolProcess::stopLocked(bool polite) {
    if (pid_ < 0) return;
    if (polite) sendAll(socket_, "-stay_open\nFalse\n");
    ::shutdown(socket_, SHUT_WR);
    ::close(socket_);
    socket_ = -1;
    // A polite stop gets a moment to finish; after that, or at once, the process is killed.
    for (int i = 0; polite && i < 50; ++i) {
        // Up to 50 tries 20 ms apart, about one second in all. A successful wait also reaps the
        // process, so no zombie is left.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        ::usleep(20'000);
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

// A true reply says that the ready mark arrived, not that exiftool accepted the arguments: its
// error messages come back in the same text. A false reply carries a reason or the partial output.
ExiftoolProcess::Reply ExiftoolProcess::run(const std::vector<std::string>& arguments) {
    for (const auto& a : arguments)
        if (a.find('\0') != std::string::npos) return {false, "argument holds a NUL byte"};

    std::lock_guard lock(mutex_);
    // A process that has exited since the last command is reaped and replaced.
    if (pid_ >= 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        ::close(socket_);
        socket_ = -1;
    }
    if (pid_ < 0 && !startLocked()) return {false, "exiftool could not be started"};

    const unsigned number = ++sequence_;
    std::string command;
    for (const auto& a : arguments) command += argfileLine(a);
    command += "-execute" + std::to_string(number) + "\n";
    // The third command ends with "-execute3" and is answered by "{ready3}" and a line break. The
    // count goes on across restarts.
    const std::string mark = "{ready" + std::to_string(number) + "}\n";

    if (!sendAll(socket_, command)) {
        stopLocked(false);
        return {false, "exiftool is not running"};
    }

    std::string output;
    // One deadline for the whole reply, so output that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    char buffer[4096];
    while (true) {
        // The whole output is searched each time because the mark may arrive split between two
        // reads.
        const auto pos = output.find(mark);
        if (pos != std::string::npos) {
            output.resize(pos);
            return {true, std::move(output)};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than 1 ms counts as expired. It also keeps a negative
        // timeout from poll(), which would wait without limit.
        if (left.count() <= 0) break;
        pollfd p{socket_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // exiftool died
        output.append(buffer, static_cast<std::size_t>(n));
    }
    // The process is not kept after a missed reply: its late output would otherwise turn up at the
    // front of the next command's answer.
    stopLocked(false);
    return {false, output.empty() ? std::string("exiftool gave no answer") : output};
}

} // namespace tarnwell
