#include "markedwindows.h"

#include "chipmark.h"

#include <xcb/res.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace stop {
namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

std::string programFile(int pid)
{
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), path, sizeof path);
    return n > 0 && std::size_t(n) < sizeof path ? std::string(path, std::size_t(n))
                                                 : std::string();
}

// The process that made the window, as the X server knows it; nullopt for a client it cannot
// tell (one over the network, say).
std::optional<int> makerOf(xcb_connection_t *c, xcb_res_query_client_ids_cookie_t cookie)
{
    const Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, cookie, nullptr));
    if (!reply)
        return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            it.data->length == sizeof(uint32_t))
            return int(*xcb_res_client_id_value_value(it.data));
    return std::nullopt;
}

bool serverTellsMakers(xcb_connection_t *c)
{
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present)
        return false;
    const Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    return version && (version->server_major > 1 ||
                       (version->server_major == 1 && version->server_minor >= 2));
}

} // namespace

std::optional<std::vector<MarkedWindow>> markedWindows(xcb_connection_t *c, std::string &problem)
{
    std::vector<MarkedWindow> found;
    // A mark no window has ever carried on this server has no atom yet.
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, sizeof chipmark::property - 1, chipmark::property), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return found;
    const xcb_atom_t mark = atom->atom;

    // The tree a level at a time, each level's requests sent before the first reply is read.
    std::vector<xcb_window_t> level;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        level.push_back(it.data->root);
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> trees;
        std::vector<xcb_get_property_cookie_t> marks;
        for (const xcb_window_t w : level) {
            trees.push_back(xcb_query_tree(c, w));
            marks.push_back(xcb_get_property(c, 0, w, mark, XCB_ATOM_CARDINAL, 0, 1));
        }
        std::vector<xcb_window_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            // A window destroyed meanwhile answers with an error, and is left out.
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, trees[i], nullptr));
            if (tree) {
                const xcb_window_t *children = xcb_query_tree_children(tree.get());
                next.insert(next.end(), children,
                            children + xcb_query_tree_children_length(tree.get()));
            }
            const Reply<xcb_get_property_reply_t> value(
                xcb_get_property_reply(c, marks[i], nullptr));
            if (value && value->type == XCB_ATOM_CARDINAL && value->format == 32 &&
                value->value_len == 1 && value->bytes_after == 0) {
                const uint32_t role =
                    *static_cast<const uint32_t *>(xcb_get_property_value(value.get()));
                if (role == chipmark::spawned || role == chipmark::first)
                    found.push_back(
                        {.window = level[i], .role = role, .pid = std::nullopt, .program = {}});
            }
        }
        level = std::move(next);
    }
    if (found.empty())
        return found;

    if (!serverTellsMakers(c)) {
        problem = "the X server does not say which program made a window (it lacks the "
                  "X-Resource extension 1.2), so no window was closed";
        return std::nullopt;
    }
    // ICCCM's WM_STATE, which a window manager sets: IconicState for a minimized window.
    const Reply<xcb_intern_atom_reply_t> wmStateAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 8, "WM_STATE"), nullptr));
    const xcb_atom_t wmState = wmStateAtom ? wmStateAtom->atom : xcb_atom_t(XCB_ATOM_NONE);
    constexpr uint32_t iconicState = 3;
    std::vector<xcb_res_query_client_ids_cookie_t> makers;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_property_cookie_t> states;
    for (const MarkedWindow &w : found) {
        const xcb_res_client_id_spec_t spec{w.window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        makers.push_back(xcb_res_query_client_ids(c, 1, &spec));
        attributes.push_back(xcb_get_window_attributes(c, w.window));
        states.push_back(xcb_get_property(c, 0, w.window, wmState, wmState, 0, 1));
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i].pid = makerOf(c, makers[i]);
        if (found[i].pid)
            found[i].program = programFile(*found[i].pid);
        const Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        const Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, states[i], nullptr));
        const bool iconic =
            wmState != XCB_ATOM_NONE && state && state->format == 32 && state->value_len >= 1 &&
            *static_cast<const uint32_t *>(xcb_get_property_value(state.get())) == iconicState;
        found[i].shown = (a && a->map_state == XCB_MAP_STATE_VIEWABLE) || iconic;
    }
    return found;
}

} // namespace stop
