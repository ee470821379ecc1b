/*
 * Tests SecretServiceCredentialStore once with no reachable service and once against a real
 * keyring daemon. The second test has two roles: outside, it starts a private D-Bus session with
 * an unlocked keyring and runs this same binary in it; inside, marked by an environment variable,
 * it does the actual store checks. The outer run then judges the inner one by its exit status and
 * its captured output.
 */
#include "platform/SecretServiceCredentialStore.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarnwell {
namespace {

// Set for the inner run alone; its presence tells both tests which role they have.
const char* kInsideSession = "TARNWELL_TEST_INSIDE_KEYRING_SESSION";

// Returns the first executable match in PATH order, or nothing. The full path is needed because
// posix_spawn, unlike posix_spawnp, does not search PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs `argv` with `env` added to the environment; returns its exit status and its output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                const std::filesystem::path& outputFile) {
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);  // earlier entries win
    // These arrays hold pointers into argv and environment, so neither may change until the
    // process is spawned. Both need a closing null pointer.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in order: stdout is opened on the file first, then stderr is made a
    // copy of it, so both streams land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, "cannot start " + argv[0]};
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    // A child ended by a signal has no exit status and is reported as -1, like one that could not
    // be started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Reads an item the way any other Secret Service client would, by schema name and attribute.
std::optional<std::string> lookUpDirectly(const std::string& account) {
    static const SecretSchema schema = {"com.tarnwell.Credentials",
                                        SECRET_SCHEMA_NONE,
                                        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    gchar* value = secret_password_lookup_sync(&schema, nullptr, nullptr, "account", account.c_str(), nullptr);
    if (!value) return std::nullopt;
    // The text is copied first because the buffer belongs to libsecret and must be released with
    // its own function.
    std::string text(value);
    secret_password_free(value);
    return text;
}

TEST(SecretServiceCredentialStoreTest, WithoutASecretServiceWritesFailAndReadsFindNothing) {
    if (std::getenv(kInsideSession)) GTEST_SKIP() << "runs outside the keyring session only";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwell-test-bus", 1);
    // The store is created after the bus address was replaced, so it cannot reach the real session
    // of whoever runs the tests.
    SecretServiceCredentialStore store;
    EXPECT_FALSE(store.write("com.tarnwell.google.access_token", "ya29.secret"));
    EXPECT_EQ(store.read("com.tarnwell.google.access_token"), std::nullopt);
    EXPECT_FALSE(store.remove("com.tarnwell.google.access_token"));
}

TEST(SecretServiceCredentialStoreTest, RealSecretServiceKeepsReplacesAndRemovesItems) {
    if (std::getenv(kInsideSession)) {
        SecretServiceCredentialStore store;
        const std::string key = "com.tarnwell.google.refresh_token";
        EXPECT_EQ(store.read(key), std::nullopt);
        ASSERT_TRUE(store.write(key, "1//first"));
        ASSERT_TRUE(store.write(key, "1//second"));
        // A second store object reads the value, which shows that it came from the service and not
        // from the first object's memory.
        EXPECT_EQ(SecretServiceCredentialStore().read(key), "1//second");
        EXPECT_EQ(lookUpDirectly(key), "1//second") << "one item per key, found by its account attribute";
        const std::string other = "com.tarnwell.google.email";
        ASSERT_TRUE(store.write(other, "kullanıcı+ş@örnek.com"));
        EXPECT_TRUE(store.remove(key));
        EXPECT_EQ(store.read(key), std::nullopt);
        EXPECT_TRUE(store.remove(key)) << "nothing left is success";
        EXPECT_EQ(store.read(other), "kullanıcı+ş@örnek.com");
        return;
    }
    auto session = findProgram("dbus-run-session");
    auto keyring = findProgram("gnome-keyring-daemon");
    auto shell = findProgram("sh");
    if (!session || !keyring || !shell)
        GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are needed for the Secret Service test";

    test::TempHome home;
    auto runtime = home.path() / "runtime";
    std::filesystem::create_directories(runtime);
    // A runtime directory must be accessible to its owner alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Resolved here, since inside the child /proc/self/exe would name the shell.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The keyring daemon starts unlocked with a throw-away password and a fresh login keyring in
    // the temporary home; then this test binary runs again inside that session.
    auto [status, output] = run(
        {session->string(), "--", shell->string(), "-c",
         "printf pw | \"$1\" --unlock --components=secrets >/dev/null && exec \"$0\" "
         "--gtest_filter=SecretServiceCredentialStoreTest.RealSecretServiceKeepsReplacesAndRemovesItems",
         self.string(), keyring->string()},
        {std::string(kInsideSession) + "=1", "XDG_RUNTIME_DIR=" + runtime.string()}, home.path() / "output.txt");
    EXPECT_EQ(status, 0) << output;
    // An exit status of 0 is not enough: gtest also returns it when the filter matches nothing or
    // the test is skipped. The output must show one test passed and none skipped.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

} // namespace
} // namespace tarnwell
