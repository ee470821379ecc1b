/*
 * Tests how settings are parsed from env text, whether the environment or the file wins, which
 * candidate file is used and where candidates are looked for. The fixture gives each test a
 * temporary folder and a logger with silent console and system outputs, whose buffer shows what
 * AppConfig logged. Parsing and the search list need no logger, so their tests stand outside the
 * fixture.
 */
#include "core/AppConfig.h"

#include "core/AppLogger.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class AppConfigTest : public ::testing::Test {
protected:
    AppLogger::Options quiet() {
        AppLogger::Options o;
        o.standardOutput = [](std::string_view) {};
        o.systemLog = [](std::string_view) {};
        return o;
    }
    // The logged lines after the logger's banner.
    std::vector<std::string> loggedLines() {
        std::vector<std::string> lines;
        for (const auto& entry : logger.bufferedEntries()) lines.push_back(entry.message);
        // Drops the four banner entries that the logger writes when constructed, leaving the ones
        // logged by the configuration.
        return {lines.begin() + 4, lines.end()};
    }

    // Declared before logger, whose path is built from it; destruction runs in reverse, so the
    // folder outlives the logger.
    test::TempDir dir;
    AppLogger logger{dir.path() / "log" / "tarnwell.log", quiet()};
};

TEST(AppConfigParseTest, LinesFollowTheFileFormat) {
    struct Case {
        std::string text;
        AppConfig::Values values;
    };
    // Leading equals signs are skipped and the next one ends the key: "=KEY=value" gives KEY and
    // value, while "KEY==v" keeps the second sign in the value. A pair with nothing after the sign
    // is left out, but a lone quote yields a present, empty value. Unicode line separators end a
    // line, Unicode spaces are trimmed, and bytes that are not UTF-8 pass through unchanged.
    const std::vector<Case> cases = {
        {"KEY=value", {{"KEY", "value"}}},
        {"  KEY = \"a b\"  ", {{"KEY", "a b"}}},
        {"KEY='x'", {{"KEY", "x"}}},
        {"KEY=\"x'", {{"KEY", "\"x'"}}},
        {"KEY=\"", {{"KEY", ""}}},
        {"KEY=value # note", {{"KEY", "value # note"}}},
        {"export KEY=value", {{"export KEY", "value"}}},
        {"KEY==v", {{"KEY", "=v"}}},
        {"=KEY=value", {{"KEY", "value"}}},
        {"KEY=", {}},
        {"KEY =  ", {}},
        {"==", {}},
        {"=value", {}},
        {"no equals sign", {}},
        {"# A=1\n   # B=2\n\n", {}},
        {"A=1\r\nB=2\rC=3\u2028D=4\u0085E=5", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}}},
        {"\tA=\u00a01\u3000", {{"A", "1"}}},
        {"A=1\nA=2", {{"A", "2"}}},
        {"A=\xff\xfe", {{"A", "\xff\xfe"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppConfig::parseEnv(c.text), c.values) << c.text;
}

TEST_F(AppConfigTest, NonEmptyEnvironmentValuesWinOverTheFile) {
    const fs::path env = dir.path() / "app.env";
    write(env, "GOOGLE_CLIENT_ID=file-id\nGOOGLE_CLIENT_SECRET=file-secret\nOTHER=x\n");

    // An empty variable counts as unset, so the file's id shows through.
    AppConfig emptyEnvironment({{"GOOGLE_CLIENT_ID", ""}}, {env}, logger);
    EXPECT_EQ(emptyEnvironment.googleClientID(), "file-id");
    EXPECT_EQ(emptyEnvironment.googleClientSecret(), "file-secret");

    AppConfig setEnvironment({{"GOOGLE_CLIENT_ID", "env-id"}, {"GOOGLE_CLIENT_SECRET", "env-secret"}}, {env}, logger);
    EXPECT_EQ(setEnvironment.googleClientID(), "env-id");
    EXPECT_EQ(setEnvironment.googleClientSecret(), "env-secret");
    // One line for each of the two configurations, as both read the file and share the logger.
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{"[Config] ⚙️ .env yüklendi: " + env.string(),
                                                        "[Config] ⚙️ .env yüklendi: " + env.string()}));
}

TEST_F(AppConfigTest, WithoutSettingsTheBuiltInIdAndNoSecret) {
    const fs::path env = dir.path() / "app.env";
    // The quoted empty secret parses to a present but empty value, which must read as no secret,
    // like the empty variable below.
    write(env, "GOOGLE_CLIENT_SECRET=\"\"\n");
    AppConfig config({{"GOOGLE_CLIENT_SECRET", ""}}, {env}, logger);
    EXPECT_EQ(config.googleClientID(), AppConfig::builtInClientID());
    EXPECT_EQ(config.googleClientSecret(), std::nullopt);

    AppConfig nothing({}, {dir.path() / "missing.env", fs::path()}, logger);
    EXPECT_EQ(nothing.googleClientID(), AppConfig::builtInClientID());
    EXPECT_EQ(nothing.googleClientSecret(), std::nullopt);
    EXPECT_EQ(loggedLines().size(), 1u);  // only the file that was read is logged
}

TEST_F(AppConfigTest, UnreadableCandidatesArePassedOver) {
    const fs::path notUTF8 = dir.path() / "cwd" / ".env";
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it, so the file is not valid UTF-8.
    write(notUTF8, "GOOGLE_CLIENT_ID=bad\xc3\x28\n");
    const fs::path fifo = dir.path() / "fifo.env";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading would block
    const fs::path folder = dir.path() / "folder.env";
    fs::create_directories(folder);
    const fs::path good = dir.path() / "home" / ".tarnwell.env";
    write(good, "GOOGLE_CLIENT_ID=good-id\n");
    const fs::path later = dir.path() / "later.env";
    write(later, "GOOGLE_CLIENT_ID=later-id\nGOOGLE_CLIENT_SECRET=later\n");

    // Five unusable candidates precede the good one, so reaching good-id shows that each was
    // passed over without blocking or stopping the search.
    AppConfig config({}, {fs::path(), dir.path() / "missing", notUTF8, fifo, folder, good, later}, logger);
    EXPECT_EQ(config.googleClientID(), "good-id");
    EXPECT_EQ(config.googleClientSecret(), std::nullopt);  // only the first readable file counts
    EXPECT_EQ(loggedLines(), std::vector<std::string>{"[Config] ⚙️ .env yüklendi: " + good.string()});
}

TEST(AppConfigSearchListTest, CandidatesFollowTheInstalledLayout) {
    // Must exist before the list is built, because the third and fourth entries lie under the home
    // folder.
    test::TempHome home;
    const auto list = AppConfig::defaultSearchList();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], fs::path(TARNWELL_DEV_ENV_FILE));
    EXPECT_EQ(list[1], fs::path(fs::current_path().string() + "/.env"));
    EXPECT_EQ(list[2], home.path() / ".local/share/Tarnwell/.env");
    EXPECT_EQ(list[3], home.path() / ".tarnwell.env");
    EXPECT_EQ(list[4], fs::read_symlink("/proc/self/exe").parent_path() / ".env");
    EXPECT_EQ(list[5], fs::path(TARNWELL_INSTALL_PREFIX "/share/tarnwell/.env"));

    // The value holds an equals sign of its own, so only the first one may split name from value.
    setenv("TARNWELL_CONFIG_PROBE", "a=b", 1);
    EXPECT_EQ(AppConfig::processEnvironment().at("TARNWELL_CONFIG_PROBE"), "a=b");
    unsetenv("TARNWELL_CONFIG_PROBE");
}

} // namespace
} // namespace tarnwell
