/*
 * Helpers for benchmarks: disk space to work in, timing, statistics, child processes and a result
 * line on standard output. Too little disk space, a failed mkdtemp and a failed child end the
 * process with status 2, so callers have no error to check. The functions share no state and can
 * be called in any order.
 */
#include "support/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwell::bench {
namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& name, std::uintmax_t neededBytes) {
    const fs::path base = fs::temp_directory_path();
    struct statvfs disk {};
    // When statvfs itself fails, the check is skipped and the benchmark goes on. f_bavail counts
    // blocks open to ordinary users in units of f_frsize; the cast widens it before the
    // multiplication.
    if (statvfs(base.c_str(), &disk) == 0) {
        const std::uintmax_t freeBytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
        if (freeBytes < neededBytes) {
            // The shift by 20 rounds down to whole MiB, so 1.5 MiB free is shown as 1.
            std::fprintf(stderr, "%s: needs %ju MB free in %s, has %ju MB\n", name.c_str(), neededBytes >> 20,
                         base.c_str(), freeBytes >> 20);
            std::exit(2);
        }
    }
    // mkdtemp writes the unique suffix over the six X characters in place, hence a writable string
    // that afterwards holds the real path.
    std::string pattern = (base / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // For 1, 2, 3, 4 mid is 2 and the result is (2 + 3) / 2 = 2.5; for three values mid is 1, the
    // middle one.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double peakRssMiB() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void runProgram(const std::vector<std::string>& argv, ProgramOutput output) {
    std::vector<char*> args;
    // The pointers borrow from argv, which must name at least the program; the null entry added
    // below ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != ProgramOutput::shown)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (output == ProgramOutput::discarded)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and status only after
    // waitpid. A child killed by a signal counts as failed too.
    if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", argv.front().c_str());
        std::exit(2);
    }
}

void runProgram(const std::vector<std::string>& argv, bool quiet) {
    runProgram(argv, quiet ? ProgramOutput::discarded : ProgramOutput::shown);
}

namespace {
std::string figure(double value, int decimals) {
    char text[64];
    if (decimals < 0) std::snprintf(text, sizeof text, "%g", value);
    else std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
} // namespace

void printBenchLine(const std::string& name, double ours, double baseline, const std::string& unit, double ratio,
                    Decimals decimals) {
    const std::string oursText = figure(ours, decimals.figures);
    const std::string baselineText = figure(baseline, decimals.figures);
    std::printf("bench %s: ours %s %s, baseline %s %s, ratio %.*f\n", name.c_str(), oursText.c_str(), unit.c_str(),
                baselineText.c_str(), unit.c_str(), decimals.ratio, ratio);
    // Flushing makes the line appear at once even when standard output is a pipe or file.
    std::fflush(stdout);
}

} // namespace tarnwell::bench
