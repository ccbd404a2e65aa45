// Which portal backend a message names, from the session bus's names and
// XDG_CURRENT_DESKTOP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screencast.h"

namespace {

const std::string kGnome = "org.freedesktop.impl.portal.desktop.gnome";
const std::string kGtk = "org.freedesktop.impl.portal.desktop.gtk";
const std::string kKde = "org.freedesktop.impl.portal.desktop.kde";
const std::string kWlr = "org.freedesktop.impl.portal.desktop.wlr";

TEST(PortalBackend, TheDesktopsOwnBackendIsNamed) {
    struct Case {
        std::vector<std::string> Names;
        std::string Desktops, Want;
    } cases[] = {
        {{":1.4", "org.freedesktop.portal.Desktop", kKde}, "KDE", "xdg-desktop-portal-kde"},
        {{kGtk, kGnome}, "GNOME", "xdg-desktop-portal-gnome"},
        {{kGtk, kGnome}, "ubuntu:GNOME", "xdg-desktop-portal-gnome"},  // the list, matched in order
        {{kGnome, kKde}, "KDE", "xdg-desktop-portal-kde"},
        {{kGtk, kWlr}, "sway", "xdg-desktop-portal-wlr"},    // no backend of its name: not GTK's
        {{kGtk, kWlr}, "", "xdg-desktop-portal-wlr"},
        {{kGtk}, "XFCE", "xdg-desktop-portal-gtk"},          // the only one there
        {{kKde}, "kde", "xdg-desktop-portal-kde"},            // case does not matter
        {{":1.4", "org.freedesktop.portal.Desktop"}, "GNOME", ""},
        {{"org.freedesktop.impl.portal.desktop."}, "GNOME", ""},  // a prefix with no name
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Desktops);
        EXPECT_EQ(vcl::PortalBackendName(c.Names, c.Desktops), c.Want);
    }
}

}  // namespace
