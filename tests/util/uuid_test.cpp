/*
 * Checks util::uuid::v7 against a ManualClock. An id is hyphenated lower-case hex with version 7
 * and a variant digit from 8 to b, and it begins with the clock's milliseconds. Ids still sort as
 * text within one millisecond and after the clock moves back.
 */
#include "util/uuid.h"

#include "manual_clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(UuidV7, IsHyphenatedLowerCaseWithVersionVariantAndTime) {
    test_support::ManualClock clock(0x0189'abcd'ef01);
    const std::string id = util::uuid::v7();
    static const std::regex shape(
        "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // The 48-bit time fills the first twelve hex digits, with the first hyphen after the eighth.
    EXPECT_EQ(id.substr(0, 13), "0189abcd-ef01");
}

TEST(UuidV7, SortsInCreationOrderWithinOneMillisecondAndWhenTheClockStepsBack) {
    test_support::ManualClock clock;
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) {
        ids.push_back(util::uuid::v7());
        if (i == 2500) {
            clock.set_wall_ms(clock.wall_ms() - 60'000);
        }
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}
