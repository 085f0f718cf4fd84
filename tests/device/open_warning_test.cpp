/*
 * Feeds short runs of discovery results to an OpenWarningLatch and checks what the user is told at
 * each tick. A permission or busy failure is told once, then kept quiet until the controller was
 * opened or was no longer listed. A change between those two reasons does not start a new run.
 * Other errors are silent and do not use up the telling: a permission failure right after one is
 * still told.
 */
#include "device/open_warning.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

struct Tick {
    bool sawController;
    OpenErrorKind failure;
    bool open;
    OpenErrorKind told;  // what the user hears at this tick
};

struct LatchCase {
    const char* name;
    std::vector<Tick> ticks;
};

constexpr auto None = OpenErrorKind::None;
constexpr auto Permission = OpenErrorKind::Permission;
constexpr auto Busy = OpenErrorKind::Busy;
constexpr auto Other = OpenErrorKind::Other;

TEST(OpenWarningLatch, OncePerRunOfFailures) {
    const LatchCase cases[] = {
        {"a run of permission failures is told once",
         {{true, Permission, false, Permission}, {true, Permission, false, None},
          {true, Permission, false, None}}},
        {"again after the controller was opened",
         {{true, Permission, false, Permission}, {true, None, true, None},
          {true, Permission, false, Permission}}},
        {"again after it was unplugged",
         {{true, Permission, false, Permission}, {false, None, false, None},
          {true, Permission, false, Permission}}},
        {"busy is told too, once",
         {{true, Busy, false, Busy}, {true, Busy, false, None}}},
        {"a change of reason within one run is not told again",
         {{true, Permission, false, Permission}, {true, Busy, false, None}}},
        {"other errors are not told",
         {{true, Other, false, None}, {true, Permission, false, Permission}}},
        {"nothing listed is silent", {{false, None, false, None}, {false, None, false, None}}},
    };
    for (const LatchCase& c : cases) {
        // One latch lives through a case's ticks, since each answer depends on those before; a new
        // one per case keeps the runs apart.
        OpenWarningLatch latch;
        int index = 0;
        for (const Tick& tick : c.ticks) {
            DiscoveryReport report;
            report.sawController = tick.sawController;
            report.openFailure = tick.failure;
            EXPECT_EQ(latch.update(report, tick.open), tick.told) << c.name << ", tick " << index;
            ++index;
        }
    }
}

}  // namespace
}  // namespace qv
