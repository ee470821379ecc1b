/*
 * Runs ExiftoolProcess against a shell script that stands in for exiftool, and checks when its
 * child process must end and when it must not. One test forks a process to own the child, has it
 * killed, and polls /proc for the child's end. The other starts the child from a short-lived
 * thread and expects the same pid to go on answering.
 */
#include "library/ExiftoolProcess.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers every command the way exiftool does and, like exiftool in "-stay_open" mode, keeps
// running when its input ends: only its parent's death can end it then.
fs::path writeStubbornExiftool(const fs::path& folder) {
    const fs::path script = folder / "exiftool";
    // A line such as -execute7 is answered with {ready7}; other lines are dropped, so a command
    // has no output before its marker.
    std::ofstream(script) << "#!/bin/sh\n"
                             "while true; do\n"
                             "  if IFS= read -r line; then\n"
                             "    case \"$line\" in -execute*) printf '{ready%s}\\n' \"${line#-execute}\";; esac\n"
                             "  else sleep 0.05; fi\n"
                             "done\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

// True when `pid` is gone or only a zombie within five seconds.
bool endsSoon(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The command name stands in parentheses and may itself hold a ')', so the last one is
        // sought: in "12 (sh) Z 1" the state letter is two characters after it.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ExiftoolProcessTest, TheChildEndsWhenItsParentIsKilled) {
    test::TempHome home;
    const fs::path program = writeStubbornExiftool(home.path());
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(pipeFds[0]);
        ExiftoolProcess exiftool(program.string(), 5s);
        // A failed start sends -1, which the ASSERT_GT below turns into a test failure.
        const pid_t child = exiftool.run({"-ver"}).ok ? exiftool.pid() : -1;
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &child, sizeof child);
        ::raise(SIGKILL);  // a crash: no destructor runs
    }
    ::close(pipeFds[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(pipeFds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(pipeFds[0]);
    ::waitpid(parent, nullptr, 0);
    ASSERT_GT(child, 0);
    const bool ended = endsSoon(child);
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended);
}

TEST(ExiftoolProcessTest, AChildStartedFromAThreadThatEndedKeepsServing) {
    test::TempHome home;
    ExiftoolProcess exiftool(writeStubbornExiftool(home.path()).string(), 5s);
    std::thread([&] { EXPECT_TRUE(exiftool.run({"-ver"}).ok); }).join();
    const pid_t first = exiftool.pid();
    // On Linux a parent-death signal follows the thread that forked, not the whole process; the
    // pause gives such a signal time to land.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(exiftool.run({"-ver"}).ok);
    // A restarted child would answer too, so the pid has to match as well.
    EXPECT_EQ(exiftool.pid(), first);
}

} // namespace
} // namespace tarnwell
