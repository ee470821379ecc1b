// The application killed in the middle of an upload, then started again: nothing is lost and no
// media item is made twice. The killed application is this test program itself, started again
// as a child that runs only the ChildBacksUpUntilKilled case.

#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

constexpr const char* kChildServer = "TARNWELL_E2E_CHILD_SERVER";
constexpr const char* kChildClient = "TARNWELL_E2E_CHILD_CLIENT";
constexpr const char* kChildRefreshToken = "TARNWELL_E2E_CHILD_REFRESH_TOKEN";
const std::string kUploads = "/v1/uploads";

// Starts this program as the child with the account in its environment (HOME and the XDG
// folders are the parent's temporary ones).
pid_t spawnChild(const FakeGoogleServer& server, const std::string& refreshToken) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    variables.push_back(std::string(kChildServer) + "=" + server.baseUrl());
    variables.push_back(std::string(kChildClient) + "=" + server.options().clientId);
    variables.push_back(std::string(kChildRefreshToken) + "=" + refreshToken);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SyncRestartTest.ChildBacksUpUntilKilled";
    std::vector<char*> argv = {program.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

std::map<std::string, int> statusesOf(BackupRoad& road, const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    for (const std::string& name : names)
        ++counts[readStoredRow(BackupRoad::databaseFile(), road.identifierOf(name).value())->status];
    return counts;
}

// Run only as the child: a launch of the application that backs up the library until the
// parent kills it.
TEST(SyncRestartTest, ChildBacksUpUntilKilled) {
    const char* server = std::getenv(kChildServer);
    if (!server) GTEST_SKIP() << "runs only as the child of KilledMidUploadLosesNothingAndCreatesNothingTwice";
    ManualClock clock;
    TestMainThread mainThread;
    BackupRoad road({Endpoints::at(server), std::getenv(kChildClient), std::getenv(kChildRefreshToken)}, clock,
                    mainThread);
    road.startObserver();
    road.engine().syncOnce(false, nullptr);
    FAIL() << "the run ended before the parent killed it";
}

TEST(SyncRestartTest, KilledMidUploadLosesNothingAndCreatesNothingTwice) {
    if (std::getenv(kChildServer)) GTEST_SKIP();
    TempHome home;
    FakeGoogleServer server;
    const std::string refreshToken = server.grantTokens().refreshToken;
    const BackupRoad::Account account{server.endpoints(), server.options().clientId, refreshToken};
    makeImage(ImageKind::jpeg, home.pictures() / "a.jpg", "2021:01:01 10:00:00");
    makeImage(ImageKind::jpeg, home.pictures() / "b.jpg", "2021:01:02 10:00:00");
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};

    {
        // An earlier launch backed up a and b.
        ManualClock clock;
        TestMainThread mainThread;
        BackupRoad first(account, clock, mainThread);
        first.startObserver();
        first.engine().syncOnce(false, nullptr);
        ASSERT_EQ(server.createdMediaItems().size(), 2u);
    }
    for (const char* name : {"c.jpg", "d.jpg", "e.jpg"}) fs::copy_file(home.pictures() / "a.jpg", home.pictures() / name);

    server.holdRequests(kUploads);
    const pid_t child = spawnChild(server, refreshToken);
    ASSERT_GT(child, 0);
    const bool uploading = server.waitForRequests(kUploads, 4, 60s);  // a and b earlier, two now
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    server.releaseRequests(kUploads);
    ASSERT_TRUE(uploading);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(server.createdMediaItems().size(), 2u);

    ManualClock clock;
    TestMainThread mainThread;
    BackupRoad again(account, clock, mainThread);
    EXPECT_EQ(statusesOf(again, names)["UPLOADING"], 2);  // as the killed process left them

    again.startObserver();
    again.engine().syncOnce(false, nullptr);

    EXPECT_EQ(statusesOf(again, names)["VERIFIED"], 5);
    std::map<std::string, int> itemsPerName;
    for (const CreatedMediaItem& item : server.createdMediaItems()) ++itemsPerName[item.fileName];
    for (const std::string& name : names) EXPECT_EQ(itemsPerName[name], 1) << name;
    EXPECT_EQ(server.createdMediaItems().size(), 5u);
}

} // namespace
} // namespace tarnwell
