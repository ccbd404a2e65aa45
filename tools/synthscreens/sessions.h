// Desktop sessions: the screens of a few seconds of desktop use, one per
// recorder tick, each with the rectangles that changed since the one before
// (what the desktop would report as damage). For the encoder's reuse tests
// and benchmarks, at any size from 64 x 64 up.
//
//   idle       only the pointer moves
//   typing     a few letters a tick typed into an editor window
//   terminal   a terminal window scrolling two lines a tick
//   video      a 640 x 360 video playing in a window
//   scrolling  a page filling the screen, scrolled every tick: all changes
//   switching  three windows raised in turn every fifth tick, the pointer moving
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics.h"

enum class TSession { Idle, Typing, Terminal, Video, Scrolling, Switching };

inline constexpr TSession AllSessions[] = {TSession::Idle,  TSession::Typing,    TSession::Terminal,
                                           TSession::Video, TSession::Scrolling, TSession::Switching};
const char* SessionName(TSession session);

// Screen pixels; Right and Bottom exclusive.
struct TScreenRect {
    int Left, Top, Right, Bottom;
};

class TDesktopSession {
public:
    TDesktopSession(TSession session, int width, int height, TPixelFormat format = TPixelFormat::pf24bit);
    ~TDesktopSession();
    TDesktopSession(const TDesktopSession&) = delete;
    TDesktopSession& operator=(const TDesktopSession&) = delete;

    // Moves on to the next tick: Screen() shows it, Changed() says where it
    // differs from the tick before (the first tick: the whole screen). The
    // same session and size give the same screens on every platform.
    void Next();
    const TBitmap& Screen() const { return FScreen; }
    const std::vector<TScreenRect>& Changed() const { return FChanged; }
    int Tick() const { return FTick; }

private:
    struct TState;
    void Draw(TBitmap& scene);
    void Damage(int left, int top, int right, int bottom);

    TSession FSession;
    TBitmap FScene;   // the desktop without the pointer
    TBitmap FScreen;  // with it
    std::vector<TScreenRect> FChanged;
    int FTick = -1;
    int FPointerX = 0, FPointerY = 0;
    std::unique_ptr<TState> FState;
};
