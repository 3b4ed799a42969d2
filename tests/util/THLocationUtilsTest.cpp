#include "util/THLocationUtils.h"

#include <gtest/gtest.h>

namespace {

struct LocationCase {
    const char *text; // UTF-8
    bool valid;
    double latitude;
    double longitude;
};

}

TEST(LocationUtils, ReadsEveryNotationAndRefusesTheRest)
{
    const LocationCase cases[] = {
        // The same place, 12.5 S 45.25 W, in each notation.
        {"-12.5, -45.25", true, -12.5, -45.25}, // 1 signed decimal degrees
        {"12.5 S 45.25 W", true, -12.5, -45.25}, // 2 hemisphere after
        {"12.5° S, 45.25° W", true, -12.5, -45.25}, // 2 with degree signs
        {"12°30'0.0\"S 45°15'0.0\"W", true, -12.5, -45.25}, // 3 with marks
        {"12.5 S,45.25 W", true, -12.5, -45.25}, // 4 (comma only)
        {"S 12 30.0 W 45 15.0", true, -12.5, -45.25}, // 5 hemisphere first
        {"12 30.0 S 45 15.0 W", true, -12.5, -45.25}, // 6 minutes, hemisphere after
        {"S 12 30 0.0 W 45 15 0.0", true, -12.5, -45.25}, // 7 seconds without marks
        // Typographic marks: ring above, curly apostrophe and double quote.
        {"12\u02DA30\u20190.0\u201DS 45\u02DA15\u20190.0\u201DW", true, -12.5, -45.25},
        {"S 12\u02DA 30.0\u2019 W 45\u02DA 15.0\u2019", true, -12.5, -45.25},
        // Letter case, surrounding blanks, north and east.
        {"  12.5 s 45.25 w\n", true, -12.5, -45.25},
        {"N 1 30.0 E 103 50.5", true, 1.5, 103.0 + 50.5 / 60.0},
        {"12.5, 45.25", true, 12.5, 45.25},
        // Zero degrees in the southern hemisphere still gives a negative value.
        {"0°30'0.0\"S 10°0'0.0\"E", true, -0.5, 10.0},
        {"S 0 30 0.0 E 10 0 0.0", true, -0.5, 10.0},
        // Seconds count in the degrees.
        {"S 8 30 36.0 E 115 12 18.0", true, -(8 + 30 / 60.0 + 36 / 3600.0), 115 + 12 / 60.0 + 18 / 3600.0},
        // Not a coordinate.
        {"", false, 0, 0},
        {"12,5 45,25", false, 0, 0},
        {"12.5", false, 0, 0},
        {"Blue Hole", false, 0, 0},
        {"12 S 45 W", false, 0, 0},
        // Outside the Earth's ranges.
        {"95.0, 10.0", false, 0, 0},
        {"10.0, -190.0", false, 0, 0},
        {"N 12 75.0 E 10 0.0", false, 0, 0},
        {"N 12 10 60.0 E 10 0 0.0", false, 0, 0},
    };
    for (const LocationCase &c : cases) {
        SCOPED_TRACE(c.text);
        const THLocationCoordinate2D result = THLocationUtils::locationFromString(QString::fromUtf8(c.text));
        if (!c.valid) {
            EXPECT_EQ(result, THLocationCoordinate2D::invalid());
            continue;
        }
        ASSERT_TRUE(result.isValid());
        EXPECT_NEAR(result.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(result.longitude, c.longitude, 1e-9);
    }
}
