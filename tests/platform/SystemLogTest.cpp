/*
 * Runs a table of raw strings through escapeControlCharacters, compares each result exactly, and
 * then escapes the result again to show that already escaped text passes unchanged.
 */
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(EscapeControlCharactersTest, ControlCharactersBecomeVisibleEscapes) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The NUL case gives its length, 3 + 1 + 3 = 7, because a string built from the bare literal
    // would end at the zero byte.
    const std::vector<Case> cases = {
        {"IMG_1.jpg\n[SafeDeletion] ✅ Güvenle silindi", "IMG_1.jpg\\n[SafeDeletion] ✅ Güvenle silindi"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2Jclear\x7f", "\\x1b[2Jclear\\x7f"},
        {"next\xc2\x85line \xc2\x9b" "CSI", "next\\u{85}line \\u{9b}CSI"},  // C1: NEL and CSI
        {"bad \xff\xfe and cut \xc3", "bad \\xff\\xfe and cut \\xc3"},
        {"Türkçe ğüşiöç İ ❌ ⚠️ \xc2\xa0", "Türkçe ğüşiöç İ ❌ ⚠️ \xc2\xa0"},  // U+00A0 is no control
        {"C:\\path\\n", "C:\\path\\n"},  // backslashes stay
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.text;
        EXPECT_EQ(escapeControlCharacters(c.escaped), c.escaped) << "escaping twice: " << c.escaped;
    }
}

} // namespace
} // namespace tarnwell
