/*
 * Feeds frame times in milliseconds to a RefreshRate and checks how many it counts in the second
 * up to a given moment.
 */
#include "diagnostics/refresh_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(RefreshRate, CountsTheFramesOfTheLastSecond) {
    const struct {
        const char* name;
        std::vector<std::int64_t> frames;
        std::int64_t now;
        int expected;
    } cases[] = {
        {"none", {}, 5000, 0},
        {"every 80 ms for two seconds", [] {
             std::vector<std::int64_t> t;
             for (std::int64_t ms = 0; ms <= 2000; ms += 80) t.push_back(ms);
             return t;
         }(), 2000, 13},
        {"one frame a second ago is gone", {1000, 1500}, 2000, 1},
        {"a frame just inside the second", {1001, 1500}, 2000, 2},
        {"a slow device: every 230 ms", {0, 230, 460, 690, 920, 1150, 1380, 1610, 1840}, 1840, 5},
        {"frames stop", {0, 80, 160}, 3000, 0},
    };
    // The far end of the window is left out: at 2000 a frame at 1000 is gone, one at 1001 counts.
    // Frames every 80 ms leave 1040 to 2000, which is 13.
    for (const auto& c : cases) {
        RefreshRate rate;
        for (std::int64_t ms : c.frames) rate.frameAt(ms);
        EXPECT_EQ(rate.perSecond(c.now), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qv
