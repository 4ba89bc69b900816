#pragma once

// A window system that lives in memory: the chip's behaviour runs on it with no display.

#include "windowsystem.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fake {

class WindowSystem;

struct Window final : chip::NativeWindow
{
    Window(WindowSystem &system, chip::WindowEvents &events, chip::WindowRole role)
        : system(system), events(events), role(role)
    {
    }
    ~Window() override;

    core::Point position() const override { return pos; }
    core::Size size() const override { return {150, 137}; }
    void moveTo(core::Point at) override;
    std::optional<core::MoveOutcome> lastMove() const override { return outcome; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    void dragMove() override;

    WindowSystem &system;
    chip::WindowEvents &events;
    chip::WindowRole role;
    core::Point pos;
    std::optional<core::MoveOutcome> outcome;
    int moves = 0;
    int drags = 0;
    bool shown = false;
};

class WindowSystem : public chip::WindowSystem
{
public:
    std::unique_ptr<chip::NativeWindow> createWindow(chip::WindowEvents &events,
                                                     chip::WindowRole role) override
    {
        auto w = std::make_unique<Window>(*this, events, role);
        windows.push_back(w.get());
        return w;
    }
    core::DesktopRect desktopRect() const override { return desktop; }
    void processEvents() override
    {
        if (onProcessEvents)
            onProcessEvents();
    }

    core::DesktopRect desktop{0, 0, 1920, 1080};
    std::vector<Window *> windows; // alive, in the order created
    // What the user does while a window is being dragged (the drag returns afterwards).
    std::function<void(Window &)> duringDrag;
    std::function<void()> onProcessEvents;
    // Where a window manager puts a window asked to move to a place; unset: there.
    std::function<core::Point(core::Point)> place;
};

inline Window::~Window()
{
    std::erase(system.windows, this);
}

inline void Window::moveTo(core::Point at)
{
    pos = system.place ? system.place(at) : at;
    outcome = core::MoveOutcome{at, pos};
    ++moves;
}

inline void Window::dragMove()
{
    ++drags;
    if (system.duringDrag)
        system.duringDrag(*this);
}

} // namespace fake
