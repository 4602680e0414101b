/*
 * Drives the X server for the window bench. XScreen checks for XDamage and XTEST when it is built,
 * and watch() creates a damage object on one window. pump() drains the event queue, timestamping
 * each damage notification and keeping its area, then subtracts the damage so the next repaint
 * reports again. Keys, clicks and pointer moves are synthesized through XTEST, and key() returns
 * the moment the press was flushed, for pairing with damages(). The free functions read a window's
 * pixels to test for drawn content, dump a PPM, or tally the repainted regions.
 */
#include "bench_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace window_bench {

using namespace std::chrono_literals;

bool shows_content(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::set<unsigned long> colours;
    // Samples every third pixel in each direction and stops once eight distinct values are seen. A
    // busy window costs little, while a window with fewer colours scans its whole grid and fails.
    for (int y = 0; y < attributes.height && colours.size() < 8; y += 3) {
        for (int x = 0; x < attributes.width && colours.size() < 8; x += 3) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size() >= 8;
}

void save_ppm(Display* display, Window window, const std::filesystem::path& file) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return;
    std::ofstream out(file, std::ios::binary);
    // Binary PPM header: P6, the width and height, then the maximum sample 255. Three bytes per
    // pixel follow.
    out << "P6\n" << attributes.width << " " << attributes.height << "\n255\n";
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Red, green and blue are taken from bits 16–23, 8–15 and 0–7 of each pixel value.
            const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                                 static_cast<char>(pixel & 0xFF)};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
}

XScreen::XScreen(Display* display) : display_(display) {
    int error_base = 0;
    // damage_event_ holds the extension's event base; pump() adds XDamageNotify to it to recognise
    // damage events.
    if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) throw std::runtime_error("no XDamage");
    int major = 0, minor = 0, event_base = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) throw std::runtime_error("no XTEST");
}

void XScreen::watch(Window window) {
    window_ = window;
    // With XDamageReportNonEmpty, the server reports when the damage goes from empty to non-empty,
    // so each repaint is reported only after pump() has cleared the previous one.
    damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
    XFlush(display_);
}

void XScreen::pump(std::chrono::milliseconds wait) {
    // Waits on the connection's socket only when Xlib has nothing queued; queued events are
    // handled at once.
    if (XPending(display_) == 0) {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(wait.count()));
    }
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event_ + XDamageNotify) {
            // The time recorded is when the event was read here, so it includes any delay before
            // pump ran.
            damages_.push_back(Clock::now());
            areas_.push_back(reinterpret_cast<XDamageNotifyEvent*>(&event)->area);
            // Subtracting the whole region empties the damage again. Without this the damage would
            // stay non-empty and no further notifications would come.
            XDamageSubtract(display_, damage_, 0, 0);
        }
    }
}

void XScreen::pump_for(std::chrono::milliseconds total) {
    const auto end = Clock::now() + total;
    while (Clock::now() < end) pump(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) + 1ms);
}

void XScreen::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        const std::size_t before = damages_.size();
        pump_for(quiet);
        // Returns once a whole quiet span passes with no new damage. A window that keeps
        // repainting runs until bound, which is checked only between spans, so it can overrun by
        // up to quiet.
        if (damages_.size() == before) return;
    }
}

void XScreen::focus_pointer() {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // The point is at the horizontal centre, four pixels above the bottom edge, converted to root
    // coordinates for the XTEST motion.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), attributes.width / 2, attributes.height - 4,
                          &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    focus(window_);
}

void XScreen::focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
}

void XScreen::click_bottom() {
    focus_pointer();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
}

Clock::time_point XScreen::key(KeySym keysym, bool shift, bool control) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    const KeyCode control_code = XKeysymToKeycode(display_, XK_Control_L);
    // The modifiers go down before the key and come up after it, in reverse order.
    if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, control_code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XFlush(display_);
    // The time is taken after the press is flushed to the server and before the release is sent.
    const auto pressed = Clock::now();
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, control_code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
    XFlush(display_);
    return pressed;
}

void print_areas(const std::vector<XRectangle>& areas) {
    std::map<std::tuple<int, int, int, int>, std::size_t> counts;
    for (const auto& area : areas) ++counts[{area.x, area.y, area.width, area.height}];
    std::vector<std::pair<std::size_t, std::tuple<int, int, int, int>>> rows;
    for (const auto& [rect, count] : counts) rows.emplace_back(count, rect);
    // The reverse sort puts the most frequent regions first, with ties going to the larger
    // rectangle tuple.
    std::sort(rows.rbegin(), rows.rend());
    std::printf("repainted regions while streaming (x,y width x height: count):");
    for (std::size_t i = 0; i < rows.size() && i < 6; ++i) {
        const auto& [x, y, w, h] = rows[i].second;
        std::printf(" %d,%d %dx%d: %zu;", x, y, w, h, rows[i].first);
    }
    std::printf("\n");
}

}  // namespace window_bench
