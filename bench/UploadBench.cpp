// Uploads a 1 GB file and 200 files of 2 MB to the fake Google server on loopback, once through
// GoogleUploadTask and once with the curl command line, and prints the throughput of both and
// the peak resident memory against its 64 MB budget.

#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/AccessTokenProvider.h"
#include "google/GoogleUploadTask.h"
#include "platform/HttpClient.h"
#include "support/FakeGoogleServer.h"
#include "support/TempHome.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLargeFile = 1'000'000'000;
constexpr std::int64_t kSmallFile = 2'000'000;
constexpr int kSmallFiles = 200;
constexpr int kLargeRounds = 3;
constexpr int kSmallRounds = 5;  // short and noisy: the best of more rounds

class FixedTokens final : public AccessTokenProvider {
public:
    explicit FixedTokens(std::string token) : token_(std::move(token)) {}
    std::string validAccessToken() override { return token_; }

private:
    std::string token_;
};

// Pseudo-random bytes (xorshift), fast enough that writing 1 GB takes a moment.
void writeFile(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed) {
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const auto chunk = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), chunk);
        written += chunk;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs curl with an argument vector (no shell), its output discarded; throws unless it succeeds.
void runCurl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start curl");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
}

// The same request as GoogleUploadTask's, one `-T file URL` per file, streamed as POST bodies.
std::vector<std::string> curlArguments(const std::string& url, const std::string& token,
                                       const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> arguments{"curl", "--silent", "--show-error", "--fail", "-X", "POST",
                                       "-H", "Authorization: Bearer " + token,
                                       "-H", "Content-Type: application/octet-stream",
                                       "-H", "X-Goog-Upload-Content-Type: image/jpeg",
                                       "-H", "X-Goog-Upload-Protocol: raw",
                                       "-H", "Expect:",
                                       // A fresh connection per file, as GoogleUploadTask makes.
                                       "-H", "Connection: close"};
    for (const auto& file : files) {
        arguments.insert(arguments.end(), {"-T", file.string(), url});
    }
    return arguments;
}

std::string figure(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

int main() {
    test::TempDir dir;
    const auto space = std::filesystem::space(dir.path());
    const std::int64_t needed = kLargeFile + kSmallFile * kSmallFiles + 200'000'000;
    if (space.available < static_cast<std::uintmax_t>(needed)) {
        std::printf("upload_bench: needs %lld bytes free in %s, has %llu\n", static_cast<long long>(needed),
                    dir.path().c_str(), static_cast<unsigned long long>(space.available));
        return 1;
    }

    const auto large = dir.path() / "large.jpg";
    writeFile(large, kLargeFile, 1);
    std::vector<std::filesystem::path> small;
    for (int i = 0; i < kSmallFiles; ++i) {
        small.push_back(dir.path() / ("small-" + std::to_string(i) + ".jpg"));
        writeFile(small.back(), kSmallFile, 100 + i);
    }

    test::FakeGoogleServer server;
    server.keepBodiesUpTo(0);
    FixedTokens tokens(server.grantTokens().accessToken);
    DatabaseManager db(dir.path() / "tarnwell.sqlite");
    TransferActivityTracker tracker;
    GoogleUploadTask task(db, HttpClient::shared(), tokens, tracker, server.endpoints());
    const std::string url = task.uploadEndpoint();

    std::vector<SyncRecord> records;
    for (int i = 0; i <= kSmallFiles; ++i) {
        SyncRecord record;
        record.assetLocalIdentifier = "bench-" + std::to_string(i);
        record.syncStatus = SyncStatus::staged;
        db.upsertRecord(record);
        records.push_back(record);
    }
    auto uploadOurs = [&](const std::vector<std::filesystem::path>& files, std::size_t firstRecord) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& record = records[firstRecord + i];
            tracker.beginTransfer(record.assetLocalIdentifier, files[i].filename().string(), false,
                                  static_cast<std::int64_t>(std::filesystem::file_size(files[i])));
            task.upload(record, files[i], files[i].filename().string());
            tracker.endTransfer(record.assetLocalIdentifier);
        }
    };

    double oursLarge = 1e9, curlLarge = 1e9, oursSmall = 1e9, curlSmall = 1e9;
    // Ours and curl's in turn, the best round of each, so that both meet the same machine load.
    for (int round = 0; round < kLargeRounds; ++round) {
        oursLarge = std::min(oursLarge, secondsOf([&] { uploadOurs({large}, 0); }));
        curlLarge = std::min(curlLarge, secondsOf([&] { runCurl(curlArguments(url, tokens.validAccessToken(), {large})); }));
    }
    for (int round = 0; round < kSmallRounds; ++round) {
        oursSmall = std::min(oursSmall, secondsOf([&] { uploadOurs(small, 1); }));
        curlSmall = std::min(curlSmall, secondsOf([&] { runCurl(curlArguments(url, tokens.validAccessToken(), small)); }));
    }

    // Every body arrived whole, ours and curl's alike.
    const auto uploads = server.uploads();
    const std::size_t expected = 2 * (static_cast<std::size_t>(kLargeRounds) + kSmallRounds * kSmallFiles);
    std::size_t whole = 0;
    for (const auto& upload : uploads) whole += upload.size == kLargeFile || upload.size == kSmallFile;
    if (uploads.size() != expected || whole != expected) {
        std::printf("upload_bench: %zu of %zu uploads arrived whole\n", whole, expected);
        return 1;
    }

    // The whole process: the fake server and the data generation included. The baseline is the
    // budget, since curl's own figure cannot be told apart (a spawned child is charged the
    // parent's pages until it execs).
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const double oursRSS = static_cast<double>(self.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    constexpr double kRSSBudget = 64.0;

    const double largeMB = static_cast<double>(kLargeFile) / 1e6;
    const double smallMB = static_cast<double>(kSmallFile) * kSmallFiles / 1e6;
    std::printf("bench upload_1gb: ours %s MB/s, baseline %s MB/s, ratio %s\n", figure(largeMB / oursLarge).c_str(),
                figure(largeMB / curlLarge).c_str(), figure(oursLarge / curlLarge, 2).c_str());
    std::printf("bench upload_200x2mb: ours %s MB/s, baseline %s MB/s, ratio %s\n", figure(smallMB / oursSmall).c_str(),
                figure(smallMB / curlSmall).c_str(), figure(oursSmall / curlSmall, 2).c_str());
    std::printf("bench upload_peak_rss: ours %s MB, baseline %s MB, ratio %s\n", figure(oursRSS).c_str(),
                figure(kRSSBudget).c_str(), figure(oursRSS / kRSSBudget, 2).c_str());
    return 0;
}
