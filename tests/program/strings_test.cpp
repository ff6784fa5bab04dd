// The string tables: their layout by language, the About message, UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Strings.h"

namespace {

// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // n counts the continuation bytes after the lead byte: 0xC3 >> 5 is 6, so one follows. A
        // byte that cannot lead a sequence, such as 0x80, gets the marker 9.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the string
        // fails here, before s[i + k] is read.
        if (n == 9 || i + n >= s.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for n = 1, 2 or 3.
        // For C3 A9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        uint32_t cp = n == 0 ? c : c & (0x3f >> n);
        for (size_t k = 1; k <= n; k++) {
            unsigned char d = s[i + k];
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Smallest code point that needs n continuation bytes. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
        i += n + 1;
    }
    return true;
}

std::vector<std::string> lines(const std::string &s) {
    // Starting with one empty line keeps out.back() valid; a trailing newline therefore yields a
    // final empty line.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST(Strings, EveryEntryIsUtf8AndNotEmpty) {
    for (int i = 0; i < 63; i++) {
        SCOPED_TRACE(i);
        // Fatal, because building a std::string from a null pointer is undefined.
        ASSERT_NE(text[i], nullptr);
        EXPECT_TRUE(valid_utf8(text[i]));
        EXPECT_GT(std::string(text[i]).size(), 0u);
    }
    for (int i = 0; i < 9; i++) {
        ASSERT_NE(langname[i], nullptr);
        EXPECT_TRUE(valid_utf8(langname[i]));
    }
}

TEST(Strings, EntriesStandByLanguage) {
    struct Case {
        int entry;
        const char *en, *fr, *nl;
    };
    // One entry of each kind: a label, the ellipsis item, an alert's texts.
    const Case cases[] = {
        {1, "2 colors", "2 couleurs", "2 kleuren"},
        {6, "6:00", "6 heures", "6 uur"},
        {9, "About\xE2\x80\xA6", "\xC3\x80 propos\xE2\x80\xA6", "Over\xE2\x80\xA6"},
        {15, "OK", "Fermer", "OK"},
        {17, "Settings directory not found\nCannot save preferences",
         "Repertoire de pr\xC3\xA9"
         "f\xC3\xA9rences non trouv\xC3\xA9\nImpossible de sauver les r\xC3\xA9glages",
         "De map met instellingen is niet gevonden\nKan de voorkeuren niet opslaan"},
        {20, "Error while trying to save preferences", "Erreur en essayant de sauver les r\xC3\xA9glages",
         "Fout terwijl voorkeuren worden opgeslagen"},
    };
    // tr() depends on this global, so it is put back afterwards. The checks in the loop are
    // non-fatal; an ASSERT would return before the restore.
    int32 saved = language;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        const char *want[3] = {c.en, c.fr, c.nl};
        for (int l = 0; l < 3; l++) {
            // Entry 9 in language 1 is text[28].
            EXPECT_STREQ(text[l + 3 * c.entry], want[l]);
            language = l;
            EXPECT_STREQ(tr(c.entry), want[l]);
        }
    }
    language = saved;
}

TEST(Strings, LanguageNamesStandByLanguageShownIn) {
    // langname[l + 3 n]: language n named in language l.
    EXPECT_STREQ(langname[1 + 3 * 1],
                 "Fran\xC3\xA7"
                 "ais");
    // Index 6; its mirror, index 2, holds "Engels", so a transposed table fails.
    EXPECT_STREQ(langname[0 + 3 * 2], "Dutch");
    EXPECT_STREQ(langname[1 + 3 * 2], "Hollandais");
    EXPECT_STREQ(langname[2 + 3 * 0], "Engels");
    EXPECT_STREQ(langname[2 + 3 * 2], "Nederlands");
}

TEST(Strings, AboutMessageHasFiveLines) {
    const char *version[3] = {"Halcyra version " HALCYRA_VERSION, "Halcyra version " HALCYRA_VERSION,
                              "Halcyra versie " HALCYRA_VERSION};
    for (int l = 0; l < 3; l++) {
        SCOPED_TRACE(l);
        std::vector<std::string> v = lines(text[l + 3 * 14]);
        // Fatal, since v[0] to v[4] are indexed below.
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(v[0], version[l]);
        EXPECT_EQ(v[1], "\xC2\xA9 2026 The Halcyra developers");
        // Guards front() and back(), which are undefined on an empty string.
        ASSERT_GE(v[2].size(), 3u);
        EXPECT_EQ(v[2].front(), '<');
        EXPECT_EQ(v[2].back(), '>');
        EXPECT_NE(v[2].find('@'), std::string::npos);
        // Two empty lines at the end mean the text closes with two newlines after the third line.
        EXPECT_EQ(v[3], "");
        EXPECT_EQ(v[4], "");
    }
}

}  // namespace
