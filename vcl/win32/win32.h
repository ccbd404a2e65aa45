// What the files of the Windows backend share: GDI helpers that give back
// what they take on every path, and the services' constructors.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The interface's own names, not the A/W switches of the system headers.
#undef MessageBox
#undef DrawText
#undef GlobalAddAtom

#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture.h"
#include "hotkey.h"
#include "sysutils.h"
#include "widestr.h"

namespace vcl {

// The screen's device context, released when it goes out of scope.
struct TScreenDC {
    HDC dc = GetDC(nullptr);
    TScreenDC() = default;
    TScreenDC(const TScreenDC&) = delete;
    TScreenDC& operator=(const TScreenDC&) = delete;
    ~TScreenDC() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// A top-down DIB section selected into its own memory DC.
class TDibSection {
public:
    TDibSection(int width, int height, int bits) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = static_cast<WORD>(bits);
        bi.bmiHeader.biCompression = BI_RGB;
        FDC = CreateCompatibleDC(nullptr);
        FBitmap = CreateDIBSection(FDC, &bi, DIB_RGB_COLORS, &FBits, nullptr, 0);
        if (!FDC || !FBitmap || !FBits) {
            Release();
            throw Exception("Out of system resources");
        }
        FOld = SelectObject(FDC, FBitmap);
        FRowBytes = ((static_cast<std::ptrdiff_t>(width) * bits + 31) / 32) * 4;
    }
    ~TDibSection() { Release(); }
    TDibSection(const TDibSection&) = delete;
    TDibSection& operator=(const TDibSection&) = delete;

    HDC DC() const { return FDC; }
    std::uint8_t* Row(int y) const { return static_cast<std::uint8_t*>(FBits) + y * FRowBytes; }
    std::ptrdiff_t RowBytes() const { return FRowBytes; }

private:
    void Release() {
        if (FDC && FOld) SelectObject(FDC, FOld);
        if (FBitmap) DeleteObject(FBitmap);
        if (FDC) DeleteDC(FDC);
        FDC = nullptr;
        FBitmap = nullptr;
        FOld = nullptr;
    }
    HDC FDC = nullptr;
    HBITMAP FBitmap = nullptr;
    HGDIOBJ FOld = nullptr;
    void* FBits = nullptr;
    std::ptrdiff_t FRowBytes = 0;
};

// A hidden message-only window of its own class (registered on first use)
// whose procedure finds self in GWLP_USERDATA; throws when there is none.
inline HWND CreateMessageWindow(const wchar_t* className, WNDPROC proc, void* self) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = className;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception("Cannot register the window class");
    HWND hwnd = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!hwnd) throw Exception("Cannot create the message window");
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return hwnd;
}

// GDI capture of the primary screen (win32capture.cpp).
std::unique_ptr<ICaptureSource> CreateWin32Capture();

// RegisterHotKey on a hidden window of the service's own (win32hotkey.cpp).
std::unique_ptr<IHotKeys> CreateWin32HotKeys();

}  // namespace vcl
