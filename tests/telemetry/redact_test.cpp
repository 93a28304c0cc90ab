/*
 * Tests telemetry::redact: the masking applied to text, the fingerprint and the OS version lookup.
 * redact takes a text, an optional user name and a character limit. It replaces the home folder
 * prefix with ~, whole-word occurrences of the trimmed name with <name>, http and https links with
 * <url>, and email-like tokens with <email>. It then cuts the result to the limit with a trailing
 * ellipsis. The Redact fixture fixes HOME so home masking is predictable, and some tests change or
 * unset it themselves.
 */
#include "telemetry/redact.h"

#include "temp_home.h"
#include "util/text.h"

#include <gtest/gtest.h>

using telemetry::redact::fingerprint;
using telemetry::redact::redact;

namespace {

class Redact : public test_support::TempHome {
protected:
    // Runs the base SetUp first, then replaces HOME with the fixed folder the cases below expect.
    void SetUp() override {
        TempHome::SetUp();
        ::setenv("HOME", "/Users/ann", 1);
    }
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

} // namespace

TEST_F(Redact, MasksHomeNameLinksAndEmails) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Home masking is a plain prefix match, so a longer folder name is masked too and keeps its
    // tail. The name matches case-sensitively only where no letter or digit touches it, including
    // non-ASCII letters; underscore and punctuation count as boundaries. Only lowercase-scheme
    // links are masked, ending at whitespace, a bracket, a quote or a comma. An email needs a dot
    // somewhere after an @ that has text before it. A comma right after a link or an email is
    // dropped.
    const Case cases[] = {
        {"open /Users/ann/x.pdf failed", "open ~/x.pdf failed"},
        {"/Users/annie/x", "~ie/x"},
        {"Ann saved", "<name> saved"},
        {"Annabel met JoAnn", "Annabel met JoAnn"},
        {"Ann_x", "<name>_x"},
        {"ann", "ann"},
        {"AnnAnn", "AnnAnn"},
        {"Ann, Ann.", "<name>, <name>."},
        {"Ann2", "Ann2"},
        {"éAnn", "éAnn"},
        {"(see https://example.org/a?b=1)", "(see <url>)"},
        {"HTTP://EXAMPLE.ORG/A", "HTTP://EXAMPLE.ORG/A"},
        {"at https://example.org/a, then", "at <url> then"},
        {"go http://x.org/a]b 'https://y.org/q' {https://z.org}", "go <url>]b '<url>' {<url>}"},
        {"<http://a.org>\"http://b.org\"", "<<url>>\"<url>\""},
        {"https://", "<url>"},
        {"@handle wrote", "@handle wrote"},
        {"mail ann@host now", "mail ann@host now"},
        {"from ann.lee@uni.edu, today", "from <email> today"},
        {"a@b@c.d\tx@y.z\n", "<email>\t<email>\n"},
        {"x@.", "<email>"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.input, "Ann", 512), c.expected) << c.input;
    }
}

// The name is trimmed of spaces and tabs before matching; a blank, empty or absent name turns name
// masking off rather than matching empty text.
TEST_F(Redact, NameIsTrimmedAndABlankOneMasksNothing) {
    EXPECT_EQ(redact("Ann saved", "  Ann\t", 512), "<name> saved");
    EXPECT_EQ(redact("Ann saved", "   ", 512), "Ann saved");
    EXPECT_EQ(redact("Ann saved", std::nullopt, 512), "Ann saved");
    EXPECT_EQ(redact("Ann saved", "", 512), "Ann saved");
}

// HOME is read on every call: after switching it, only the new folder is masked, and with HOME
// unset no home masking happens.
TEST_F(Redact, HomeFolderIsLookedUpAtEveryCall) {
    ::setenv("HOME", "/home/bob", 1);
    EXPECT_EQ(redact("/home/bob/a and /Users/ann/b", std::nullopt, 512), "~/a and /Users/ann/b");
    ::unsetenv("HOME");
    EXPECT_EQ(redact("/home/bob/a", std::nullopt, 512), "/home/bob/a");
}

// The limit counts characters, not bytes. A text over the limit keeps limit minus one characters
// plus one ellipsis, so the result is exactly the limit; é takes two bytes yet is cut at 511
// characters.
TEST_F(Redact, CutsToTheLimitInCharactersAfterMasking) {
    EXPECT_EQ(redact(std::string(512, 'a'), std::nullopt, 512), std::string(512, 'a'));
    EXPECT_EQ(redact(std::string(600, 'a'), std::nullopt, 512), std::string(511, 'a') + "…");
    EXPECT_EQ(redact(repeat("é", 600), std::nullopt, 512), repeat("é", 511) + "…");
    EXPECT_EQ(util::text::char_count(redact(repeat("é", 600), std::nullopt, 512)), 512u);
    // With a limit of zero, any non-empty text becomes just the ellipsis, while empty text stays
    // empty.
    EXPECT_EQ(redact("abc", std::nullopt, 0), "…");
    EXPECT_EQ(redact("", std::nullopt, 0), "");
    // Masking first can spare a text the cut.
    EXPECT_EQ(redact("/Users/ann/" + std::string(500, 'a'), std::nullopt, 502),
              "~/" + std::string(500, 'a'));

    // Masked again with the name, a text grows by three characters per name and is cut anew.
    const std::string queued = redact(repeat("Ann ", 127) + "abcd", std::nullopt, 512);
    // 127 four-character words plus abcd make 508 + 4 = 512 characters, so the text just fits
    // while no name is known.
    EXPECT_EQ(queued.size(), 512u);
    // Each name match grows by three characters (the six of <name> replace three), 381 in all, so
    // the second pass overflows and cuts again to 511 characters plus the ellipsis.
    const std::string sent = redact(queued, "Ann", 512);
    EXPECT_EQ(util::text::char_count(sent), 512u);
    EXPECT_EQ(sent, (repeat("<name> ", 127) + "abcd").substr(0, 511) + "…");
}

TEST_F(Redact, InvalidBytesBecomeReplacementCharacters) {
    // Invalid UTF-8 bytes are replaced with U+FFFD rather than dropped or passed through.
    EXPECT_EQ(redact("bad \xff byte", std::nullopt, 512), "bad \uFFFD byte");
}

// A fingerprint is 16 lowercase hex characters. An absent message and an empty message give the
// same value, and removing a single character from the message changes it.
TEST(Fingerprint, IsTheStartOfTheDigestOfTheJoinedFields) {
    EXPECT_EQ(fingerprint("other", "abc", "x", std::nullopt), "70900d969d4614bd");
    EXPECT_EQ(fingerprint("other", "abc", "x", ""), "70900d969d4614bd");
    const std::string fp = fingerprint("db", "db.open", "src/db.cpp:1", "disk full");
    EXPECT_EQ(fp.size(), 16u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(fp, fingerprint("db", "db.open", "src/db.cpp:1", "disk ful"));
}

// version_from_os_release takes VERSION_ID with double, single or no quotes and does not fall back
// to VERSION; without VERSION_ID it returns empty.
TEST(OsVersion, ComesFromOsRelease) {
    EXPECT_EQ(telemetry::redact::version_from_os_release(
                  "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n"),
              "12");
    EXPECT_EQ(telemetry::redact::version_from_os_release("ID=arch\nVERSION_ID=24.04\n"), "24.04");
    EXPECT_EQ(telemetry::redact::version_from_os_release("VERSION_ID='3.19'"), "3.19");
    EXPECT_EQ(telemetry::redact::version_from_os_release("ID=debian\nVERSION=sid\n"), "");

    // os_version hands back a reference to the same string on every call. On Linux that string is
    // the parsed VERSION_ID, or linux when /etc/os-release is missing or has no VERSION_ID.
    const std::string& version = telemetry::redact::os_version();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(&version, &telemetry::redact::os_version()) << "worked out once";
#if defined(__linux__)
    std::string expected = "linux";
    if (std::filesystem::exists("/etc/os-release")) {
        const auto parsed =
            telemetry::redact::version_from_os_release(test_support::read_file("/etc/os-release"));
        if (!parsed.empty()) {
            expected = parsed;
        }
    }
    EXPECT_EQ(version, expected);
#endif
}
