/*
 * Tests UserDefaults as a JSON file of typed values: conversions on reading, persistence, recovery
 * from a damaged file and use from several threads. The tests write through one object and, where
 * persistence matters, read through a new one on the same path, so that the answer must come from
 * disk.
 */
#include "platform/UserDefaults.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Nothing in the fixture creates these two folders, so the first write has to.
    fs::path file = dir.path() / "config" / "Tarnwell" / "defaults.json";
};

TEST_F(UserDefaultsTest, TypedReadsAnswerTheDefaultsStoreValues) {
    UserDefaults defaults(file);
    defaults.setValue("text", "Yedek - Parça 2");
    defaults.setValue("flag", true);
    defaults.setValue("number", 20000);
    defaults.setValue("list", nlohmann::json::array({1, 2}));

    EXPECT_EQ(defaults.string("text"), "Yedek - Parça 2");
    EXPECT_TRUE(defaults.boolean("flag"));
    // Numbers and flags convert both ways: 20000 reads as true, and true reads as 1. Text converts
    // to neither and gives false or 0.
    EXPECT_TRUE(defaults.boolean("number"));
    EXPECT_EQ(defaults.integer("number"), 20000);
    EXPECT_EQ(defaults.integer("flag"), 1);
    EXPECT_EQ(defaults.value("list"), nlohmann::json::array({1, 2}));
    // Missing keys and other types.
    EXPECT_EQ(defaults.string("number"), std::nullopt);
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    EXPECT_FALSE(defaults.boolean("text"));
    EXPECT_EQ(defaults.integer("text"), 0);
    EXPECT_EQ(defaults.value("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, WritesSurviveARestartAndLeaveNoTemporaryFiles) {
    {
        // The inner scope destroys this store before the file is loaded again.
        UserDefaults defaults(file);
        defaults.setValue("kept", "yes");
        defaults.setValue("removed", 1);
        defaults.remove("removed");
        defaults.remove("never there");
    }
    UserDefaults reloaded(file);
    EXPECT_EQ(reloaded.string("kept"), "yes");
    EXPECT_EQ(reloaded.value("removed"), std::nullopt);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The folder may hold one entry, the defaults file itself; a leftover temporary file would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
    // Text that is no JSON counts as damaged, and so does valid JSON whose top level is an array
    // instead of an object.
    for (const std::string content : {"{ not json", "[1, 2]", ""}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content;
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.value("any"), std::nullopt) << content;
        defaults.setValue("any", "value");
        EXPECT_EQ(UserDefaults(file).string("any"), "value") << content;
    }
}

TEST_F(UserDefaultsTest, ManyThreadsWriteAtOnce) {
    UserDefaults defaults(file);
    std::vector<std::thread> threads;
    // The threads use separate keys, 8 times 40 or 320 in all, so each can expect to read back its
    // own value. The reload below then shows that no thread's write to the file dropped another's.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string key = std::to_string(t) + "." + std::to_string(i);
                defaults.setValue(key, i);
                EXPECT_EQ(defaults.integer(key), i);
            }
        });
    for (auto& thread : threads) thread.join();
    UserDefaults reloaded(file);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 40; ++i) EXPECT_EQ(reloaded.integer(std::to_string(t) + "." + std::to_string(i)), i);
}

} // namespace
} // namespace tarnwell
