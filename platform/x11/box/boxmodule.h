#pragma once

// The error box lives in a module of its own, loaded only when a box must be shown: a run that
// shows none loads no toolkit. This is what the program and the module agree on.

extern "C" {

// A descriptor the program's event loop watches; while the box is up, the box's loop watches it
// and calls `ready` when it is readable.
struct crunchlet_box_watch
{
    int fd;
    void (*ready)(void *context);
    void *context;
};

struct crunchlet_box_request
{
    const char *program; // the program's name, as the toolkit is told it
    const char *title;
    const char *text; // UTF-8, shown as plain text
    const crunchlet_box_watch *watches;
    int watchCount;
    // Called, and never returns, when the box turns out not to be showable after all where
    // nothing can be unwound: the toolkit cannot go on (it says why), or would wait forever
    // for a thread that it could not start.
    void (*unusable)(const char *why);
};

// Shows a modal error box with one OK button and returns when it is dismissed (0), or at once
// when no box can be shown (-1).
typedef int (*crunchlet_box_show_fn)(const crunchlet_box_request *request);
// While the box is up: bring it to the front and give it the keyboard (a chip took the
// focus); close it (the program is asked to end).
typedef void (*crunchlet_box_raise_fn)(void);
typedef void (*crunchlet_box_close_fn)(void);
}
