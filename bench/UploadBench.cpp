// Uploads a 1 GB file and 200 files of 2 MB to the fake Google server on loopback, once through
// GoogleUploadTask and once with the curl command line, and prints the throughput of both and
// the peak resident memory against its 64 MB budget.

#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/GoogleUploadTask.h"
#include "platform/HttpClient.h"
#include "support/BenchSupport.h"
#include "support/FakeGoogleServer.h"
#include "support/FixedTokens.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarnwell;
using namespace tarnwell::bench;

constexpr std::int64_t kLargeFile = 1'000'000'000;
constexpr std::int64_t kSmallFile = 2'000'000;
constexpr int kSmallFiles = 200;
constexpr int kLargeRounds = 3;
constexpr int kSmallRounds = 5;  // short and noisy: the best of more rounds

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

} // namespace

int main() {
    const ScratchFolder dir("tarnwell-upload-bench", kLargeFile + kSmallFile * kSmallFiles + 200'000'000);

    const auto large = dir.path() / "large.jpg";
    writeFile(large, kLargeFile, 1);
    std::vector<std::filesystem::path> small;
    for (int i = 0; i < kSmallFiles; ++i) {
        small.push_back(dir.path() / ("small-" + std::to_string(i) + ".jpg"));
        writeFile(small.back(), kSmallFile, 100 + i);
    }

    test::FakeGoogleServer server;
    server.keepBodiesUpTo(0);
    test::FixedTokens tokens(server.grantTokens().accessToken);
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

    // curl's own messages stay on standard error; a failing curl ends the benchmark.
    auto runCurl = [&](const std::vector<std::filesystem::path>& files) {
        runProgram(curlArguments(url, tokens.validAccessToken(), files), ProgramOutput::errorsOnly);
    };

    double oursLarge = 1e9, curlLarge = 1e9, oursSmall = 1e9, curlSmall = 1e9;
    // Ours and curl's in turn, the best round of each, so that both meet the same machine load.
    for (int round = 0; round < kLargeRounds; ++round) {
        oursLarge = std::min(oursLarge, secondsOf([&] { uploadOurs({large}, 0); }));
        curlLarge = std::min(curlLarge, secondsOf([&] { runCurl({large}); }));
    }
    for (int round = 0; round < kSmallRounds; ++round) {
        oursSmall = std::min(oursSmall, secondsOf([&] { uploadOurs(small, 1); }));
        curlSmall = std::min(curlSmall, secondsOf([&] { runCurl(small); }));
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
    const double oursRSS = peakRssMiB();
    constexpr double kRSSBudget = 64.0;

    const double largeMB = static_cast<double>(kLargeFile) / 1e6;
    const double smallMB = static_cast<double>(kSmallFile) * kSmallFiles / 1e6;
    constexpr Decimals kDecimals{.figures = 1, .ratio = 2};
    printBenchLine("upload_1gb", largeMB / oursLarge, largeMB / curlLarge, "MB/s", oursLarge / curlLarge, kDecimals);
    printBenchLine("upload_200x2mb", smallMB / oursSmall, smallMB / curlSmall, "MB/s", oursSmall / curlSmall,
                   kDecimals);
    printBenchLine("upload_peak_rss", oursRSS, kRSSBudget, "MB", oursRSS / kRSSBudget, kDecimals);
    return 0;
}
