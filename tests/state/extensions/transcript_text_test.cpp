/*
 * Checks the pure text helpers: clock and clock_span turn seconds into truncated whole-second
 * times, line_blob and render_transcript build transcript lines, line_parts reads a line back into
 * times, speaker and text, and parse_clock reads a time a person typed. One test renders a
 * transcript and reads every line back, so the two directions agree on whole seconds.
 */
#include "state/extensions/transcribe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace transcribe = state::extensions::transcribe;
using transcribe::JobTranscript;
using transcribe::LineParts;
using transcribe::TimedSegment;

// Under an hour the form is MM:SS; from 3600 s it is H:MM:SS with unpadded hours, so 3723 = 1 h 2
// min 3 s gives "1:02:03". Negatives, NaN and minus infinity show 00:00.
TEST(TranscriptClock, WholeSecondsAsMinutesUnderAnHourAndHoursFromThere) {
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0, "00:00"},
        {65, "01:05"},
        {59.9, "00:59"}, // the fraction is dropped, not rounded
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3723, "1:02:03"},
        {36000, "10:00:00"},
        {360000, "100:00:00"}, // past 99 hours the hours grow as needed
        {-5, "00:00"},
        {std::nan(""), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcribe::clock(c.seconds), c.shown) << c.seconds;
    }
    // Beyond any recording the clock still shows a time rather than overflowing.
    EXPECT_FALSE(transcribe::clock(std::numeric_limits<double>::infinity()).empty());
    EXPECT_FALSE(transcribe::clock(1e300).empty());
}

// The end is shown only when it is after the start; a NaN end fails that comparison, and the -3
// start shows as 00:00.
TEST(TranscriptClock, ASpanShowsOneTimeWhenTheEndIsNotAfterTheStart) {
    EXPECT_EQ(transcribe::clock_span(5, 9), "00:05-00:09");
    EXPECT_EQ(transcribe::clock_span(9, 9), "00:09");
    EXPECT_EQ(transcribe::clock_span(9, 4), "00:09");
    EXPECT_EQ(transcribe::clock_span(3599.99, 3600), "59:59-1:00:00");
    EXPECT_EQ(transcribe::clock_span(-3, std::nan("")), "00:00");
}

// A line is the time or span, two spaces, an optional "label: " and the trimmed text.
TEST(TranscriptLines, ALineIsBuiltFromItsParts) {
    EXPECT_EQ(transcribe::line_blob(5.0, std::nullopt, "Speaker 1", " Hi "),
              "00:05  Speaker 1: Hi");
    EXPECT_EQ(transcribe::line_blob(5.0, 9.0, std::nullopt, "Hello there."),
              "00:05-00:09  Hello there.");
    EXPECT_EQ(transcribe::line_blob(3723.0, 3730.0, "Speaker 2", "Thanks."),
              "1:02:03-1:02:10  Speaker 2: Thanks.");
    // Without a start the end means nothing.
    EXPECT_EQ(transcribe::line_blob(std::nullopt, 9.0, "Speaker 1", "Yes."), "Speaker 1: Yes.");
    EXPECT_EQ(transcribe::line_blob(std::nullopt, std::nullopt, std::nullopt, "\tYes. "), "Yes.");
}

// Segments with empty text are skipped and lines are joined without a final line feed; an untimed
// transcript keeps its inner line feed and trailing space.
TEST(TranscriptLines, ATimedTranscriptIsOneLinePerSegmentWithText) {
    const JobTranscript timed{{{"Hello there.", 5, 9}, {"", 9, 10}, {"Thanks.", 3723, 3730}}, true};
    EXPECT_EQ(transcribe::render_transcript(timed),
              "00:05-00:09  Hello there.\n1:02:03-1:02:10  Thanks.");
    EXPECT_EQ(transcribe::render_transcript(JobTranscript{{}, true}), "");
    // An untimed transcript is its text, kept as the worker gave it.
    EXPECT_EQ(transcribe::render_transcript(JobTranscript{{{"One\ntext. ", 0, 0}}, false}),
              "One\ntext. ");
    EXPECT_EQ(transcribe::render_transcript(JobTranscript{{}, false}), "");
}

// A time prefix is M:SS, MM:SS or H:MM:SS with at most two hour digits, optionally followed by "-"
// and a second time, then exactly two spaces. A label is "Speaker" plus digits, or a space-free
// name of up to 32 characters, followed by ": "; a no-break space counts as a space. A line that
// fails keeps its whole text.
TEST(TranscriptLines, LinesAreReadIntoTimesSpeakerAndText) {
    const std::string label32(32, 'a');
    const std::string label33(33, 'a');
    const struct {
        std::string line;
        LineParts parts;
    } cases[] = {
        {"00:05-00:09  Speaker 12: Hello", {5, 9, "Speaker 12", "Hello"}},
        {"1:02:03-1:02:10  Speaker 2: Thanks.", {3723, 3730, "Speaker 2", "Thanks."}},
        {"00:42  Speaker 1: Yes.", {42, std::nullopt, "Speaker 1", "Yes."}},
        {"Speaker 1: Yes.", {std::nullopt, std::nullopt, "Speaker 1", "Yes."}},
        {"Yes.", {std::nullopt, std::nullopt, std::nullopt, "Yes."}},
        {"5:07  x", {307, std::nullopt, std::nullopt, "x"}},
        {"01:02:03  x", {3723, std::nullopt, std::nullopt, "x"}},
        // A third space belongs to the text; the text after a speaker is not trimmed.
        {"00:01   x", {1, std::nullopt, std::nullopt, " x"}},
        {"00:01  Alice:  Hi ", {1, std::nullopt, "Alice", " Hi "}},
        // No time prefix: one space, a broken second token, a single digit after the colon,
        // three digits before the first colon (a hundred hours and more).
        {"00:05 Hello", {std::nullopt, std::nullopt, std::nullopt, "00:05 Hello"}},
        {"00:05-0:5  x", {std::nullopt, std::nullopt, std::nullopt, "00:05-0:5  x"}},
        {"00:05-  x", {std::nullopt, std::nullopt, std::nullopt, "00:05-  x"}},
        {"0:5  x", {std::nullopt, std::nullopt, std::nullopt, "0:5  x"}},
        {"100:00:00  x", {std::nullopt, std::nullopt, std::nullopt, "100:00:00  x"}},
        {"00:05:1  x", {std::nullopt, std::nullopt, std::nullopt, "00:05:1  x"}},
        // Speakers: a name without spaces of up to 32 characters, or "Speaker" and digits.
        {"00:01  Alice: Hi", {1, std::nullopt, "Alice", "Hi"}},
        {"00:01  Dr. Smith: Hi", {1, std::nullopt, std::nullopt, "Dr. Smith: Hi"}},
        {"Dr. Smith: Hi", {std::nullopt, std::nullopt, std::nullopt, "Dr. Smith: Hi"}},
        {label32 + ": Hi", {std::nullopt, std::nullopt, label32, "Hi"}},
        {label33 + ": Hi", {std::nullopt, std::nullopt, std::nullopt, label33 + ": Hi"}},
        {"speaker 1: Hi", {std::nullopt, std::nullopt, std::nullopt, "speaker 1: Hi"}},
        {"Speaker 1a: Hi", {std::nullopt, std::nullopt, std::nullopt, "Speaker 1a: Hi"}},
        {"Speaker : Hi", {std::nullopt, std::nullopt, "Speaker", "Hi"}}, // trimmed, no space left
        {" : Hi", {std::nullopt, std::nullopt, std::nullopt, " : Hi"}},
        {"Note:Hi", {std::nullopt, std::nullopt, std::nullopt, "Note:Hi"}},
        {"Zoë: Hi", {std::nullopt, std::nullopt, "Zoë", "Hi"}},
        {"Zoë\u00a0B: Hi", {std::nullopt, std::nullopt, std::nullopt, "Zoë\u00a0B: Hi"}},
        {"", {std::nullopt, std::nullopt, std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcribe::line_parts(c.line), c.parts) << c.line;
    }
}

// 0.4 and 4.9 read back as 0 and 4 because rendering truncates, "Late." has equal times and so
// renders one time, and "Speaker 3: as said." reads back as a label while "Then more" has a space
// and stays text.
TEST(TranscriptLines, ARenderedTranscriptReadsBackWithItsWholeSecondTimes) {
    const JobTranscript transcript{{{"First words.", 0.4, 4.9},
                                    {"Then more: and more.", 4.9, 65.2},
                                    {"Late.", 3700.7, 3700.7},
                                    {"Speaker 3: as said.", 7200, 7203.5}},
                                   true};
    const std::string text = transcribe::render_transcript(transcript);
    std::vector<LineParts> read;
    size_t start = 0;
    // Looping while start <= size also reads the piece after the last line feed; min clamps the
    // npos that find returns on that piece.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        read.push_back(transcribe::line_parts(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    const std::vector<LineParts> expected{
        {0, 4, std::nullopt, "First words."},
        {4, 65, std::nullopt, "Then more: and more."},
        {3700, std::nullopt, std::nullopt, "Late."},
        {7200, 7203, "Speaker 3", "as said."},
    };
    EXPECT_EQ(read, expected);
}

// Up to three colon-separated groups of ASCII digits, combined in base 60 with no upper bound on
// later groups, so "0:75" is 75; spaces are trimmed only at the ends. Signs, dots, empty groups
// and any uint64 overflow, in a group or in the total, give nullopt.
TEST(TranscriptLines, TypedTimesAreReadInBaseSixty) {
    const struct {
        const char* typed;
        std::optional<uint64_t> seconds;
    } cases[] = {
        {"90", 90},
        {"1:30", 90},
        {" 01:02:03 ", 3723},
        {"0:75", 75},
        {"007", 7},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1::2", std::nullopt},
        {":5", std::nullopt},
        {"5:", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1.5", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"a:b", std::nullopt},
        {"1 :2", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        // Each part fits, the total does not.
        {"18446744073709551615:0", std::nullopt},
        {"٣", std::nullopt}, // a digit, but not an ASCII one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcribe::parse_clock(c.typed), c.seconds) << c.typed;
    }
}
