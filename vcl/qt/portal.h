// Capture of a Wayland desktop: the ScreenCast portal of the session bus
// grants a monitor, PipeWire streams its pictures (see portalcapture.cpp).
// Needs only the seam's headers and Qt's loop: no form, no application.
#pragma once

#include <memory>
#include <string>

#include "capture.h"

namespace vcl {

std::unique_ptr<ICaptureSource> CreatePortalCapture();

// The session is a Wayland one (the program itself then runs on XWayland).
bool IsWaylandSession();

}  // namespace vcl
