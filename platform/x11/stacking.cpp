#include "stacking.h"

#include <xcb/xcbext.h>

#include <algorithm>

namespace platform::x11 {

Stacking::Stacking(Connection &connection, const ChipWindows &chipWindows)
    : conn(connection), windows(chipWindows)
{
    listen(true);
}

void Stacking::listen(bool on)
{
    // The root's properties and its structure are heard always: the desktop's settings (the
    // resource database, a settings daemon that starts) arrive there.
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                             (on ? uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) : 0u)};
    xcb_change_window_attributes(conn.get(), conn.root(), XCB_CW_EVENT_MASK, mask);
    if (on)
        changed = true; // what happened meanwhile was not heard
}

namespace {

template <class R> bool overlap(const R &a, const R &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

void Stacking::chipsMoved()
{
    if (changed)
        return;
    for (const Beside &b : beside) {
        const ChipWindow *w = windows.find(b.chip);
        if (!w)
            continue;
        const core::Point at = w->devicePosition();
        const Rect chip{at.x, at.y, b.width, b.height};
        if (std::any_of(b.above.begin(), b.above.end(),
                        [&](const Rect &r) { return overlap(chip, r); })) {
            changed = true;
            return;
        }
    }
}

void Stacking::look()
{
    xcb_connection_t *c = conn.get();
    if (!asked) {
        asked = xcb_query_tree(c, conn.root()).sequence;
        return;
    }
    void *answer = nullptr;
    xcb_generic_error_t *error = nullptr;
    if (!xcb_poll_for_reply(c, *asked, &answer, &error))
        return;
    asked.reset();
    const Reply<xcb_query_tree_reply_t> tree(static_cast<xcb_query_tree_reply_t *>(answer));
    const Reply<xcb_generic_error_t> refused(error);
    if (!tree)
        return;
    // Bottom to top: anything but a chip above the lowest chip that is not known to be harmless.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    bool chipBelow = false;
    for (int i = 0; i < count && !changed; ++i) {
        if (windows.find(children[i]) || chipOf.count(children[i]))
            chipBelow = true;
        else if (chipBelow && !harmless.count(children[i]))
            changed = true;
    }
    restack();
}

void Stacking::siblingChanged(xcb_window_t window)
{
    if (changed || windows.find(window))
        return;
    // A chip's frame moves with the chip, on every tick.
    if (!chipOf.count(window))
        changed = true;
}

void Stacking::findTopLevels()
{
    // Each chip's way up to the root, a level at a time for all chips together: one round trip
    // a level, however many chips there are.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> open; // chip, where its way has got to
    for (const auto &[id, w] : windows.all())
        if (!topLevels.count(id))
            open.emplace_back(id, id);
    xcb_connection_t *c = conn.get();
    while (!open.empty()) {
        std::vector<xcb_query_tree_cookie_t> asked;
        for (const auto &[chip, at] : open)
            asked.push_back(xcb_query_tree(c, at));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> further;
        for (std::size_t i = 0; i < open.size(); ++i) {
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, asked[i], nullptr));
            if (!tree)
                continue; // gone meanwhile: not kept, asked again next time
            if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
                topLevels[open[i].first] = open[i].second;
            else
                further.emplace_back(open[i].first, tree->parent);
        }
        open.swap(further);
    }
}

void Stacking::restack()
{
    if (!changed)
        return;
    changed = false;
    xcb_connection_t *c = conn.get();
    const xcb_query_tree_cookie_t order = xcb_query_tree(c, conn.root());

    // Each chip by its top-level window.
    chipOf.clear();
    for (auto it = topLevels.begin(); it != topLevels.end();)
        it = windows.find(it->first) ? std::next(it) : topLevels.erase(it);
    findTopLevels();
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, order, nullptr));
    for (const auto &[id, w] : windows.all())
        if (const auto top = topLevels.find(id); top != topLevels.end())
            chipOf[top->second] = id;
    if (!tree)
        return;

    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Only what is stacked above the lowest chip can cover one: the windows there that are no
    // chips are looked at, in one round trip.
    int lowest = count;
    for (int i = 0; i < count && lowest == count; ++i)
        if (chipOf.count(children[i]))
            lowest = i;
    struct Other
    {
        int index;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Other> others;
    for (int i = lowest + 1; i < count; ++i)
        if (!chipOf.count(children[i]))
            others.push_back(
                {i, xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i])});
    struct Ordinary
    {
        int index;
        Rect r;
    };
    std::vector<Ordinary> ordinary;
    for (const Other &o : others) {
        const Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, o.attributes, nullptr));
        const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, o.geometry, nullptr));
        if (!a || !g)
            continue;
        // Kept as harmless only what stays so while it exists (an unmapped window may show).
        if (a->override_redirect || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            harmless.insert(children[o.index]);
            continue;
        }
        if (a->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const int border = 2 * g->border_width;
        ordinary.push_back({o.index, {g->x, g->y, g->width + border, g->height + border}});
    }
    beside.clear();
    if (ordinary.empty())
        return;

    // The chips below the highest of those.
    const int highest = ordinary.back().index;
    std::vector<std::pair<int, xcb_get_geometry_cookie_t>> chips;
    for (int i = lowest; i < highest; ++i)
        if (chipOf.count(children[i]))
            chips.emplace_back(i, xcb_get_geometry(c, children[i]));
    std::vector<xcb_window_t> raise;
    for (const auto &[i, cookie] : chips) {
        const Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, cookie, nullptr));
        if (!g)
            continue;
        const Rect chip{g->x, g->y, g->width, g->height};
        Beside b{chipOf[children[i]], g->width, g->height, {}};
        bool under = false;
        for (const Ordinary &o : ordinary) {
            if (o.index < i)
                continue; // below the chip
            under = under || overlap(chip, o.r);
            b.above.push_back(o.r);
        }
        if (under)
            raise.push_back(b.chip);
        else
            beside.push_back(std::move(b));
    }
    // Bottom to top, so that the chips keep their order among themselves. A managed chip's
    // request goes to its window manager, which raises the frame.
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    for (const xcb_window_t chip : raise)
        xcb_configure_window(c, chip, XCB_CONFIG_WINDOW_STACK_MODE, above);
}

} // namespace platform::x11
