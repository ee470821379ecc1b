#include "platform/SignInCallbackChannel.h"

#include "google/GoogleOAuthManager.h"
#include "google/UrlQuery.h"
#include "platform/HttpClient.h"
#include "platform/LocalSocket.h"
#include "platform/UserDefaults.h"
#include "support/FakeGoogleServer.h"
#include "support/ManualClock.h"
#include "support/MemoryCredentialStore.h"
#include "support/ScriptedBrowser.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <sys/wait.h>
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
    // The returned function keeps a pointer to this object and may run on another thread, hence
    // the mutex. The lock is released before the notification so that a woken waiter can take it
    // at once.
    SignInCallbackChannel::Handler handler() {
        return [this](const std::string& url) {
            {
                std::lock_guard lock(mutex_);
                urls_.push_back(url);
            }
            changed_.notify_all();
        };
    }
    // Returns everything received so far, not just count entries, so an unexpected extra URL also
    // fails a comparison. After ten seconds it gives back what is there, and a lost message shows
    // as a shorter list, not a hang.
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

std::string stateOf(const std::string& url) {
    for (const auto& item : queryItems(url))
        if (item.name == "state") return item.value.value_or("");
    return {};
}

// Uses lstat so that a link is reported as itself and not as its target. The mask drops the file
// type bits and leaves the permissions, such as 0700.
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
    // The address was zeroed and at most one byte less than the field is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// An account on the fake Google server, for the whole way of a callback.
struct Account {
    test::TempHome home;
    test::FakeGoogleServer server;
    test::MemoryCredentialStore credentials;
    UserDefaults defaults{home.path() / "defaults.json"};
    test::ManualClock clock;
    test::TestMainThread mainThread;

    std::unique_ptr<GoogleOAuthManager> manager(BrowserLauncher& browser,
                                                const std::function<void(const std::string&)>& lines) {
        return std::make_unique<GoogleOAuthManager>(GoogleOAuthManager::Collaborators{
            .http = HttpClient::shared(),
            .credentials = credentials,
            .defaults = defaults,
            .clock = clock,
            .mainThread = mainThread,
            .browser = browser,
            .endpoints = server.endpoints(),
            .client = [this] { return OAuthClient{server.options().clientId, std::nullopt}; },
            .log = lines,
            .print = lines,
        });
    }
};

// The fixture only names the folder and does not create it, so listen has to make it, and a test
// can put something else there first.
class SignInCallbackChannelTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path directory = temp.path() / "tarnwell";
};

TEST_F(SignInCallbackChannelTest, CarriesTheURLToTheListenerInAPrivateFolder) {
    SignInCallbackChannel listening(directory);
    Received received;
    ASSERT_TRUE(listening.listen(received.handler()));
    // The folder mode keeps other users from reaching the socket at all; the socket's own 0600 is
    // a second barrier.
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(listening.socketPath()), 0600u);

    // The escaped slash, the ampersand and the fragment must arrive byte for byte, since the
    // channel is not meant to interpret the URL.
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

    // One byte over the limit, the smallest length that has to be refused.
    EXPECT_FALSE(sender.send(std::string(SignInCallbackChannel::maxUrlBytes + 1, 'a')));
    EXPECT_FALSE(sender.send("s:/cb?code=1\nforged log line"));
    // Writing to the socket directly bypasses the checks in send, so these three messages test the
    // listener's own: a control character, an oversized message and an empty one.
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
        // The block ends the first listener's life. Its socket file must be gone by then, or the
        // bind further down would fail because the path is taken.
        SignInCallbackChannel first(directory);
        ASSERT_TRUE(first.listen(received.handler()));
        // A channel that already listens refuses a second call, just as a second object on the
        // same folder does.
        EXPECT_FALSE(first.listen(received.handler()));
        EXPECT_FALSE(SignInCallbackChannel(directory).listen(received.handler()));  // another instance listens
    }
    // A socket left behind by an instance that ended without removing it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const fs::path path = directory / "signin.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // a path that exists but refuses connections.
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
    // The target gets private permissions, so the link itself is the only reason left for refusing
    // it.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, directory);
    EXPECT_FALSE(SignInCallbackChannel(directory).listen(received.handler()));
    EXPECT_FALSE(SignInCallbackChannel(directory).send("s:/cb?code=1"));

    // A folder of ours that is open to others is closed before the socket goes in.
    const fs::path open = temp.path() / "open";
    fs::create_directory(open);
    // Starts at 0777. Unlike the link, this folder is accepted, and listen narrows it to 0700.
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
    Account account;
    SignInCallbackChannel running(directory);
    test::ScriptedBrowser browser(HttpClient::shared(), [this](const std::string& url) {
        EXPECT_TRUE(SignInCallbackChannel(directory).send(url));  // what the second instance does
    });
    const auto manager = account.manager(browser, [](const std::string&) {});
    ASSERT_TRUE(running.listen([&](const std::string& url) { manager->handleCallbackURL(url); }));

    manager->signIn();

    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->userEmail(), account.server.options().email);
    browser.waitForVisits();
    running.stop();
}

// Callbacks that must not end the waiting sign-in, whoever sends them: refused, logged without
// their query (or not at all, when the channel drops them), and the genuine callback that comes
// after them still signs in.
TEST_F(SignInCallbackChannelTest, RefusedCallbacksLeaveTheWaitingSignInToTheGenuineOne) {
    enum class Via {
        channel,    // a local program of this user through the channel
        rawSocket,  // the same, writing bytes the channel's own send() would refuse
        otherUser,  // a program of another user that reaches the socket
        direct,     // the first start's own arguments, which go to the account without the channel
    };
    struct Case {
        const char* name;
        Via via;
        std::string url;  // "R" stands for the redirect, "S" for the state sent
        // What the account's refusal line shows after its text (none when the channel drops it).
        std::function<std::string(const std::string& redirect)> shown;
    };
    const std::string big(100 * 1024, 'x');
    auto asIs = [](const std::string& redirect) { return redirect; };
    const Case cases[] = {
        {"wrong state", Via::channel, "R?state=not-the-one-sent&code=4/forged", asIs},
        {"no code and no state", Via::channel, "R", asIs},
        {"refusal with a foreign state", Via::channel, "R?error=access_denied&state=forged", asIs},
        {"100 KB", Via::rawSocket, "R?state=S&code=4/forged&pad=" + big, {}},
        {"100 KB given at the start", Via::direct, "R/" + big + "?state=S&code=4/forged",
         [&](const std::string& redirect) { return (redirect + "/" + big).substr(0, 256) + "…"; }},
        {"control characters", Via::rawSocket, "R?state=S&code=4/forged\r\n", {}},
        {"control characters given at the start", Via::direct, "R\n[OAuth] ✅ line?state=S&code=4/forged",
         [](const std::string& redirect) { return redirect + "?[OAuth] ✅ line"; }},
        {"another user", Via::otherUser, "R?state=S&code=4/forged", {}},
    };
    const std::string refused = "[OAuth] ⚠️ Callback URL reddedildi, bekleyen giriş sürüyor: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.via == Via::otherUser && ::geteuid() != 0) {
            std::printf("note: case \"%s\" skipped: acting as another user needs root (setuid)\n", c.name);
            continue;
        }
        Account account;
        std::mutex mutex;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, bool>> handled;  // what the listener got, and the account's answer
        std::string redirect;
        std::unique_ptr<GoogleOAuthManager> manager;
        SignInCallbackChannel running(directory);

        auto sendBadThenGenuine = [&](const std::string& genuine) {
            redirect = genuine.substr(0, genuine.find('?'));
            std::string url = c.url;
            url.replace(0, 1, redirect);
            if (const auto at = url.find("state=S"); at != std::string::npos)
                url.replace(at, 7, "state=" + stateOf(genuine));
            switch (c.via) {
            case Via::channel: EXPECT_TRUE(SignInCallbackChannel(directory).send(url)); break;
            case Via::rawSocket: sendRaw(running.socketPath(), url); break;
            case Via::direct: EXPECT_FALSE(manager->handleCallbackURL(url)); break;
            case Via::otherUser: {
                // Open to others for this moment only, so that the peer check is what stops it.
                fs::permissions(temp.path(), fs::perms(0711), fs::perm_options::replace);
                fs::permissions(directory, fs::perms(0711), fs::perm_options::replace);
                fs::permissions(running.socketPath(), fs::perms(0666), fs::perm_options::replace);
                sockaddr_un address {};
                ASSERT_TRUE(localsocket::address(running.socketPath(), address));
                const pid_t child = ::fork();
                if (child == 0) {
                    // The peer's credentials are taken at connect(): become the other user first.
                    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
                    // The listener may refuse the peer and close before the write: both end the same.
                    (void)!::send(fd, url.data(), url.size(), MSG_NOSIGNAL);
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's program ended with " << status;
                fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
                fs::permissions(temp.path(), fs::perms::owner_all, fs::perm_options::replace);
                break;
            }
            }
            // Connections are served in order: the bad one has been dealt with before this one.
            EXPECT_TRUE(SignInCallbackChannel(directory).send(genuine));
        };
        test::ScriptedBrowser browser(HttpClient::shared(), sendBadThenGenuine);
        manager = account.manager(browser, [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        ASSERT_TRUE(running.listen([&](const std::string& url) {
            const bool taken = manager->handleCallbackURL(url);
            std::lock_guard lock(mutex);
            handled.emplace_back(url, taken);
        }));

        std::stop_source stop;
        auto signingIn = std::async(std::launch::async, [&] {
            try {
                manager->signIn(stop.get_token());
                return std::string();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        if (signingIn.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            stop.request_stop();
            ADD_FAILURE() << "the sign-in still waits after the genuine callback";
        }
        EXPECT_EQ(signingIn.get(), "");
        browser.waitForVisits();
        running.stop();

        EXPECT_TRUE(manager->isSignedIn());
        std::size_t exchanges = 0;
        for (const auto& request : account.server.requests()) {
            if (request.path != "/token") continue;
            ++exchanges;
            EXPECT_NE(request.form().at("code"), "4/forged");
        }
        EXPECT_EQ(exchanges, 1u);
        const bool reachesAccount = c.via == Via::channel;
        ASSERT_EQ(handled.size(), reachesAccount ? 2u : 1u);
        if (reachesAccount) {
            EXPECT_FALSE(handled[0].second);
        }
        EXPECT_TRUE(handled.back().second);  // the genuine one
        if (c.shown) {
            const std::string line = refused + c.shown(redirect);
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        }
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("state="), std::string::npos) << line;
            EXPECT_EQ(line.find("code="), std::string::npos) << line;
            EXPECT_EQ(line.find("forged"), std::string::npos) << line;
            EXPECT_LT(line.size(), 1024u);
            EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](unsigned char ch) { return ch < 0x20; })) << line;
        }
    }
}

} // namespace
} // namespace tarnwell
