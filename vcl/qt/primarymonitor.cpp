#include "primarymonitor.h"

#include <algorithm>

namespace vcl {

std::optional<TMonitorArea> PrimaryMonitorArea(const std::vector<TMonitorArea>& monitors, int rootWidth,
                                               int rootHeight) {
    std::optional<TMonitorArea> first, atOrigin;
    for (const TMonitorArea& m : monitors) {
        if (m.Width <= 0 || m.Height <= 0) continue;
        // A grab reaching outside the root window fails as a whole: keep the
        // part inside. In 64 bits, as a corner plus a size may pass INT_MAX.
        const long long x0 = std::max<long long>(m.X, 0), y0 = std::max<long long>(m.Y, 0);
        const long long x1 = std::min<long long>(static_cast<long long>(m.X) + m.Width, rootWidth);
        const long long y1 = std::min<long long>(static_cast<long long>(m.Y) + m.Height, rootHeight);
        if (x1 <= x0 || y1 <= y0) continue;
        const TMonitorArea shown{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                 static_cast<int>(y1 - y0), m.Primary};
        if (m.Primary) return shown;
        // The origin is judged on the monitor as listed, not on its clipped part.
        if (!atOrigin && m.X == 0 && m.Y == 0) atOrigin = shown;
        if (!first) first = shown;
    }
    return atOrigin ? atOrigin : first;
}

}  // namespace vcl
