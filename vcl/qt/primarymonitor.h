// Which RandR monitor is the primary screen. Kept apart from Xlib so that the
// rule is tested on plain lists.
#pragma once

#include <optional>
#include <vector>

namespace vcl {

// A monitor's rectangle on the root window and whether it is flagged primary.
struct TMonitorArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool Primary = false;
    bool operator==(const TMonitorArea&) const = default;
};

// The monitor that serves as the primary screen, clipped to the root window
// of rootWidth x rootHeight: the first one flagged primary; when none is, the
// first one whose corner is the root's origin; else the first one. Monitors
// that show nothing of the root window do not count. None when none counts.
std::optional<TMonitorArea> PrimaryMonitorArea(const std::vector<TMonitorArea>& monitors, int rootWidth,
                                               int rootHeight);

}  // namespace vcl
