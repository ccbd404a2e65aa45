// Win32 hot keys: RegisterHotKey on a hidden message-only window of the
// service's own, whose WM_HOTKEY is handed to the registering window.
//
// Where it differs from the other hot-key services:
// - The system itself refuses a combination another program registered.
// - Each registration gets an id of the service's own (0x0001 to 0xBFFF, the
//   range for programs), so that two owners may use the same id.
// - Any virtual key may be registered, as Windows allows.
#include "win32.h"

#include <utility>
#include <vector>

namespace vcl {
namespace {

const wchar_t kHotKeyClass[] = L"MsvHotKeyWindow";

class TWin32HotKeys final : public IHotKeys {
public:
    TWin32HotKeys() : FWindow(CreateMessageWindow(kHotKeyClass, Proc, this)) {}
    ~TWin32HotKeys() override {
        for (const TKey& k : FKeys) UnregisterHotKey(FWindow, k.SystemId);
        DestroyWindow(FWindow);
    }
    TWin32HotKeys(const TWin32HotKeys&) = delete;
    TWin32HotKeys& operator=(const TWin32HotKeys&) = delete;

    bool Register(const void* owner, int id, unsigned modifiers, unsigned vk, TDeliver deliver) override {
        int systemId = FreeId();
        if (systemId == 0 || !::RegisterHotKey(FWindow, systemId, modifiers, vk)) return false;
        FKeys.push_back({owner, id, systemId, std::move(deliver)});
        return true;
    }

    void Unregister(const void* owner) override {
        for (auto it = FKeys.begin(); it != FKeys.end();) {
            if (it->Owner == owner) {
                UnregisterHotKey(FWindow, it->SystemId);
                it = FKeys.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct TKey {
        const void* Owner;
        int Id;        // the owner's
        int SystemId;  // on our window
        TDeliver Deliver;
    };

    int FreeId() const {
        for (int candidate = 1; candidate <= 0xBFFF; ++candidate) {
            bool used = false;
            for (const TKey& k : FKeys) used = used || k.SystemId == candidate;
            if (!used) return candidate;
        }
        return 0;
    }

    void HotKey(int systemId, std::uint32_t lParam) {
        for (const TKey& k : FKeys)
            if (k.SystemId == systemId) {
                TDeliver deliver = k.Deliver;  // the receiver may unregister it
                deliver(k.Id, lParam);
                return;
            }
    }

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_HOTKEY) {
            auto* self = reinterpret_cast<TWin32HotKeys*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (self) self->HotKey(static_cast<int>(wp), static_cast<std::uint32_t>(lp));
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND FWindow;
    std::vector<TKey> FKeys;
};

}  // namespace

std::unique_ptr<IHotKeys> CreateWin32HotKeys() { return std::make_unique<TWin32HotKeys>(); }

}  // namespace vcl
