// System-wide hot keys: a key combination that reaches the program wherever
// the focus is. A backend keeps one of these services (vcl/qt: X11 passive
// grabs; vcl/win32: RegisterHotKey; vcl/headless: a list in memory) and its
// windows register through it (INativeWindow::RegisterHotKey).
#pragma once

#include <cstdint>
#include <functional>

namespace vcl {

class IHotKeys {
public:
    virtual ~IHotKeys() = default;

    // Called on the GUI thread, from the loop, once per press: the id given
    // at registration and lParam as a hot-key message carries it (low word
    // the modifiers, high word the virtual key).
    using TDeliver = std::function<void(int id, std::uint32_t lParam)>;

    // Registers modifiers (1 Alt, 2 Ctrl, 4 Shift) + vk (a Windows key code)
    // for owner; false when another program holds the combination or the
    // platform has no such key.
    virtual bool Register(const void* owner, int id, unsigned modifiers, unsigned vk, TDeliver deliver) = 0;
    // Every hot key of owner goes; no delivery to it follows.
    virtual void Unregister(const void* owner) = 0;
};

}  // namespace vcl
