#include "platform/SignInCallbackChannel.h"

#include "google/GoogleOAuthManager.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "support/FakeGoogleServer.h"
#include "support/ManualClock.h"
#include "support/MemoryCredentialStore.h"
#include "support/ScriptedBrowser.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

// URLs a listener received, with a wait for the next ones.
class Received {
public:
    SignInCallbackChannel::Handler handler() {
        return [this](const std::string& url) {
            {
                std::lock_guard lock(mutex_);
                urls_.push_back(url);
            }
            changed_.notify_all();
        };
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return urls_.size() >= count; });
        return urls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Writes raw bytes to the socket as any local program could.
void sendRaw(const fs::path& socket, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class SignInCallbackChannelTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path directory = temp.path() / "tarnwell";
};

TEST_F(SignInCallbackChannelTest, CarriesTheURLToTheListenerInAPrivateFolder) {
    SignInCallbackChannel listening(directory);
    Received received;
    ASSERT_TRUE(listening.listen(received.handler()));
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(listening.socketPath()), 0600u);

    const std::string url = "com.example.app:/oauth2redirect?state=a-b&code=4%2F0Ab#frag";
    EXPECT_TRUE(SignInCallbackChannel(directory).send(url));
    EXPECT_EQ(received.waitFor(1), std::vector<std::string>{url});

    listening.stop();
    EXPECT_FALSE(fs::exists(listening.socketPath()));
    EXPECT_FALSE(SignInCallbackChannel(directory).send(url));  // nobody listens any more
}

TEST_F(SignInCallbackChannelTest, DropsMessagesThatAreNoURL) {
    SignInCallbackChannel listening(directory);
    Received received;
    ASSERT_TRUE(listening.listen(received.handler()));
    const SignInCallbackChannel sender(directory);

    EXPECT_FALSE(sender.send(std::string(SignInCallbackChannel::maxUrlBytes + 1, 'a')));
    EXPECT_FALSE(sender.send("s:/cb?code=1\nforged log line"));
    sendRaw(listening.socketPath(), "s:/cb?code=1\x1b[2J");
    sendRaw(listening.socketPath(), std::string(SignInCallbackChannel::maxUrlBytes + 1, 'b'));
    sendRaw(listening.socketPath(), "");
    ASSERT_TRUE(sender.send("s:/cb?code=good"));

    // Connections are served in order, so the good one arriving last means the others were dropped.
    EXPECT_EQ(received.waitFor(1), std::vector<std::string>{"s:/cb?code=good"});
}

TEST_F(SignInCallbackChannelTest, OneListenerPerFolderAndStaleSocketsAreReplaced) {
    Received received;
    {
        SignInCallbackChannel first(directory);
        ASSERT_TRUE(first.listen(received.handler()));
        EXPECT_FALSE(first.listen(received.handler()));
        EXPECT_FALSE(SignInCallbackChannel(directory).listen(received.handler()));  // another instance listens
    }
    // A socket left behind by an instance that ended without removing it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const fs::path path = directory / "signin.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    SignInCallbackChannel next(directory);
    ASSERT_TRUE(next.listen(received.handler()));
    EXPECT_TRUE(SignInCallbackChannel(directory).send("s:/cb?code=after"));
    EXPECT_EQ(received.waitFor(1), std::vector<std::string>{"s:/cb?code=after"});
}

TEST_F(SignInCallbackChannelTest, RefusesAFolderOthersCouldReach) {
    Received received;
    // A symlink in place of the folder: someone else could point it anywhere.
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, directory);
    EXPECT_FALSE(SignInCallbackChannel(directory).listen(received.handler()));
    EXPECT_FALSE(SignInCallbackChannel(directory).send("s:/cb?code=1"));

    // A folder of ours that is open to others is closed before the socket goes in.
    const fs::path open = temp.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    SignInCallbackChannel channel(open);
    ASSERT_TRUE(channel.listen(received.handler()));
    EXPECT_EQ(modeOf(open), 0700u);
}

// Without a runtime folder the socket's folder sits in /tmp/tarnwell-runtime-<uid>, a name that
// another user can take first with a link to a folder of ours they may later re-point.
TEST_F(SignInCallbackChannelTest, RefusesALinkInPlaceOfTheFallbackRuntimeFolder) {
    const fs::path ours = temp.path() / "ours";
    fs::create_directory(ours);
    fs::permissions(ours, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path runtime = temp.path() / "tarnwell-runtime";
    fs::create_directory_symlink(ours, runtime);
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(runtime.c_str(), 65534, 65534), 0);  // as another user would own it
    }

    Received received;
    SignInCallbackChannel channel(runtime / "tarnwell");
    EXPECT_FALSE(channel.listen(received.handler()));
    EXPECT_FALSE(fs::exists(ours / "tarnwell" / "signin.sock"));
    EXPECT_FALSE(channel.send("s:/cb?code=1"));

    // The same folder reached without the link serves.
    SignInCallbackChannel direct(ours / "tarnwell");
    ASSERT_TRUE(direct.listen(received.handler()));
    EXPECT_TRUE(SignInCallbackChannel(ours / "tarnwell").send("s:/cb?code=2"));
    EXPECT_EQ(received.waitFor(1), std::vector<std::string>{"s:/cb?code=2"});
}

// The whole way of a callback: browser redirect -> scheme handler instance -> socket -> the
// running instance's waiting sign-in.
TEST_F(SignInCallbackChannelTest, SignInCompletesWithTheURLHandedOver) {
    test::TempHome home;
    test::FakeGoogleServer server;
    test::MemoryCredentialStore credentials;
    UserDefaults defaults(home.path() / "defaults.json");
    test::ManualClock clock;
    test::TestMainThread mainThread;
    SignInCallbackChannel running(directory);
    test::ScriptedBrowser browser(HttpClient::shared(), [this](const std::string& url) {
        EXPECT_TRUE(SignInCallbackChannel(directory).send(url));  // what the second instance does
    });
    GoogleOAuthManager manager({
        .http = HttpClient::shared(),
        .credentials = credentials,
        .defaults = defaults,
        .clock = clock,
        .mainThread = mainThread,
        .browser = browser,
        .endpoints = server.endpoints(),
        .client = [&] { return OAuthClient{server.options().clientId, std::nullopt}; },
        .log = [](const std::string&) {},
        .print = [](const std::string&) {},
    });
    ASSERT_TRUE(running.listen([&](const std::string& url) { manager.handleCallbackURL(url); }));

    manager.signIn();

    EXPECT_TRUE(manager.isSignedIn());
    EXPECT_EQ(manager.userEmail(), server.options().email);
    browser.waitForVisits();
    running.stop();
}

} // namespace
} // namespace tarnwell
