// The choice of the primary monitor among RandR's monitors, on plain lists.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "primarymonitor.h"

using vcl::PrimaryMonitorArea;
using vcl::TMonitorArea;

namespace {

// One row of the table. The order of Monitors is part of the input, since ties between monitors
// are settled by who is listed first; an empty Want means that no monitor is usable.
struct TCase {
    const char* What;
    int RootW, RootH;
    std::vector<TMonitorArea> Monitors;
    // Compared whole, the Primary flag included, so a clipped primary must keep its flag: 5000,500
    // sized 1920x1080 on a 5760x1080 root gives 5760 - 5000 = 760 by 1080 - 500 = 580, still
    // primary.
    std::optional<TMonitorArea> Want;
};

// Used in failure messages only. A negative offset keeps its sign after the plus, as in
// 1380x770+-100+-50.
std::string Show(const std::optional<TMonitorArea>& m) {
    if (!m) return "none";
    return std::to_string(m->Width) + "x" + std::to_string(m->Height) + "+" + std::to_string(m->X) + "+" +
           std::to_string(m->Y) + (m->Primary ? " primary" : "");
}

// Fills the last field, Primary, in the rows below; a row that leaves it out counts as not
// flagged.
constexpr bool P = true;

// As an X server lists them: monitors made with `xrandr --setmonitor` first,
// then the automatic monitor of each lit output not taken by one of those.
const TCase kCases[] = {
    {"no monitors", 2560, 720, {}, std::nullopt},
    {"one output, one monitor", 1920, 1080, {{0, 0, 1920, 1080}}, TMonitorArea{0, 0, 1920, 1080}},
    {"primary right of another",
     2560,
     720,
     {{0, 0, 1280, 720}, {1280, 0, 1280, 720, P}, {0, 0, 2560, 720}},
     TMonitorArea{1280, 0, 1280, 720, P}},
    {"primary below and right: both offsets",
     3000,
     1200,
     {{0, 0, 1600, 600}, {1600, 600, 1366, 600, P}},
     TMonitorArea{1600, 600, 1366, 600, P}},
    {"two flagged primary (a monitor and the primary output's): the first listed",
     5760,
     1080,
     {{3840, 0, 1920, 1080, P}, {0, 0, 1920, 1080}, {0, 0, 5760, 1080, P}},
     TMonitorArea{3840, 0, 1920, 1080, P}},
    {"three wide, none primary, whole output listed last: the first at the origin",
     5760,
     1080,
     {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 1920, 1080}, {0, 0, 5760, 1080}},
     TMonitorArea{0, 0, 1920, 1080}},
    {"none primary, the one at the origin listed after others",
     5760,
     1080,
     {{3840, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {0, 0, 1920, 1080}},
     TMonitorArea{0, 0, 1920, 1080}},
    {"none primary, none at the origin: the first",
     5760,
     1080,
     {{3840, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
     TMonitorArea{3840, 0, 1920, 1080}},
    {"at the origin on one axis only is not at the origin",
     4000,
     2000,
     {{1920, 0, 1920, 1080}, {0, 1080, 1920, 900}, {0, 0, 800, 600}},
     TMonitorArea{0, 0, 800, 600}},
    {"primary wholly outside the root window does not count",
     5760,
     1080,
     {{6000, 0, 1920, 1080, P}, {1920, 0, 1920, 1080}, {0, 0, 1920, 1080}},
     TMonitorArea{0, 0, 1920, 1080}},
    {"primary touching the root's right edge from outside does not count",
     2560,
     720,
     {{2560, 0, 1280, 720, P}, {0, 0, 1280, 720}},
     TMonitorArea{0, 0, 1280, 720}},
    {"primary reaching past the root's corner is clipped to it",
     5760,
     1080,
     {{0, 0, 1920, 1080}, {5000, 500, 1920, 1080, P}},
     TMonitorArea{5000, 500, 760, 580, P}},
    {"larger than the root window: the root window",
     5760,
     1080,
     {{0, 0, 8000, 2000}},
     TMonitorArea{0, 0, 5760, 1080}},
    {"left of and above the origin: clipped, and not taken for the one at the origin",
     2560,
     720,
     {{-100, -50, 1380, 770}, {1280, 0, 1280, 720}, {0, 0, 640, 480}},
     TMonitorArea{0, 0, 640, 480}},
    {"left of the origin, nothing else: its visible part",
     2560,
     720,
     {{-100, -50, 1380, 770}, {3000, 0, 100, 100}},
     TMonitorArea{0, 0, 1280, 720}},
    {"empty monitors do not count, flagged or not",
     2560,
     720,
     {{1280, 0, 0, 720, P}, {0, 0, 1280, 0}, {1280, 0, 1280, 720}},
     TMonitorArea{1280, 0, 1280, 720}},
    {"negative sizes do not count", 2560, 720, {{0, 0, -1280, 720, P}, {0, 0, 1280, -720}}, std::nullopt},
    {"nothing on the root window: none", 1280, 720, {{1280, 0, 1280, 720, P}, {0, 720, 1280, 720}}, std::nullopt},
    {"corner and size past INT_MAX do not wrap",
     2560,
     720,
     {{INT_MAX - 10, 0, 100, 720, P}, {0, 0, INT_MAX, INT_MAX}},
     TMonitorArea{0, 0, 2560, 720}},
    {"corner at INT_MIN", 2560, 720, {{INT_MIN, INT_MIN, INT_MAX, INT_MAX, P}}, std::nullopt},
};

// The rows fix an order of choice: drop monitors that are empty or off the root, take the first
// flagged one, else the first whose corner is 0,0, else the first left. Clipping must not feed
// that choice: -100,-50 sized 1380x770 clips to 0,0 1280x720, yet the real 0,0 monitor listed
// after it wins.
TEST(PrimaryMonitor, ChoosesAndClipsAsTheTableSays) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.What);
        // The extreme rows need edges computed wider than int: INT_MAX - 10 + 100 does not fit,
        // while INT_MIN + INT_MAX is -1, an edge left of and above the root.
        const std::optional<TMonitorArea> got = PrimaryMonitorArea(c.Monitors, c.RootW, c.RootH);
        // An expectation, not an assertion, so the remaining rows still run after a mismatch.
        EXPECT_EQ(got, c.Want) << "got " << Show(got) << ", want " << Show(c.Want);
    }
}

// Either side being zero is enough to give no result, even with a flagged monitor at the origin.
TEST(PrimaryMonitor, AnEmptyRootWindowHasNoPrimaryMonitor) {
    const std::vector<TMonitorArea> one{{0, 0, 1280, 720, P}};
    EXPECT_EQ(PrimaryMonitorArea(one, 0, 720), std::nullopt);
    EXPECT_EQ(PrimaryMonitorArea(one, 1280, 0), std::nullopt);
    // The same list on a real root succeeds, which shows that the zero side caused the two empty
    // results. The parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(PrimaryMonitorArea(one, 1280, 720), (TMonitorArea{0, 0, 1280, 720, P}));
}

}  // namespace
