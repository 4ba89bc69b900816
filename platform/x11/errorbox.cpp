#include "errorbox.h"

#include "box/boxmodule.h"
#include "quitsignals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <vector>

#ifndef CRUNCHLET_BOX_MODULE
#error "CRUNCHLET_BOX_MODULE must name the box module's file"
#endif
#ifndef CRUNCHLET_BOX_MODULE_DIR
#error "CRUNCHLET_BOX_MODULE_DIR must name the installed module's folder, from the program's"
#endif

namespace platform::x11 {
namespace {

struct Module
{
    crunchlet_box_show_fn show = nullptr;
    crunchlet_box_raise_fn raise = nullptr;
    crunchlet_box_close_fn close = nullptr;
};

bool up = false;
int reportTo = 2; // where the program's own last line goes while the box is up

// While the box is up, what its libraries print (Qt, fontconfig, D-Bus) goes nowhere: the
// report is on the terminal already, and what they say on the way to a box that shows is
// noise there. Where no descriptor is left to do so, it goes where it went.
class QuietStderr
{
public:
    QuietStderr()
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (null >= 0 && saved >= 0 && dup2(null, 2) == 2)
            reportTo = saved;
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr()
    {
        if (reportTo == saved)
            dup2(saved, 2);
        reportTo = 2;
        if (saved >= 0)
            ::close(saved);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved = -1;
};

// Beside the program in the build folder; in its own folder once installed, found from the
// program's folder so that an install anywhere finds it. Never from the library search path:
// nothing of the environment picks the code that is loaded.
const Module *load(std::string &problem)
{
    static Module module;
    static bool loaded = false;
    if (loaded)
        return &module;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        problem = "cannot find the program's own folder to load the error box from";
        return nullptr;
    }
    const std::filesystem::path folder = exe.parent_path();
    void *handle = nullptr;
    std::string tried;
    for (const std::filesystem::path &candidate :
         {folder / CRUNCHLET_BOX_MODULE,
          folder / CRUNCHLET_BOX_MODULE_DIR / CRUNCHLET_BOX_MODULE}) {
        if (!std::filesystem::exists(candidate, ec))
            continue;
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
        const char *why = dlerror();
        tried = why ? why : candidate.string();
    }
    if (!handle) {
        problem = "cannot load the error box" + (tried.empty() ? std::string() : ": " + tried);
        return nullptr;
    }
    module.show = reinterpret_cast<crunchlet_box_show_fn>(dlsym(handle, "crunchlet_box_show"));
    module.raise = reinterpret_cast<crunchlet_box_raise_fn>(dlsym(handle, "crunchlet_box_raise"));
    module.close = reinterpret_cast<crunchlet_box_close_fn>(dlsym(handle, "crunchlet_box_close"));
    if (!module.show || !module.raise || !module.close) {
        problem = "the error box module lacks its entry points";
        return nullptr;
    }
    // Never unloaded: the toolkit registers what it leaves behind with the C library.
    loaded = true;
    return &module;
}

struct Relay
{
    unix_::EventLoop::Handler handler;
    unix_::EventLoop *loop;
};

extern "C" void relay(void *context)
{
    auto *r = static_cast<Relay *>(context);
    r->handler();
    r->loop->runPosted();
    if (r->loop->exiting())
        ErrorBox::close();
}

// The report is on stderr already; the box that should have shown it too cannot be shown. The
// X server removes the chips with the connection.
extern "C" [[noreturn]] void giveUp(const char *why)
{
    std::string line = "crunchlet: the error box could not be shown";
    if (why && *why)
        line += std::string(" (") + why + ")";
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(reportTo, line.data(), line.size());
    _exit(1);
}

// Memory that runs out inside the toolkit cannot be unwound through it.
[[noreturn]] void outOfMemoryInTheBox()
{
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc &) {
            giveUp("out of memory");
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

bool ErrorBox::show(const std::string &title, const std::string &text, const char *program,
                    unix_::EventLoop &loop, std::string &problem)
{
    // The start has failed: however the program ends from here, it ends with status 1.
    unix_::setQuitStatus(1);
    const Module *module = load(problem);
    if (!module)
        return false;
    std::vector<Relay> relays;
    std::vector<int> fds;
    loop.forEachWatch([&](int fd, const unix_::EventLoop::Handler &handler) {
        relays.push_back({handler, &loop});
        fds.push_back(fd);
    });
    std::vector<crunchlet_box_watch> watches;
    for (std::size_t i = 0; i < relays.size(); ++i)
        watches.push_back({fds[i], relay, &relays[i]});
    const crunchlet_box_request request{program,        title.c_str(),       text.c_str(),
                                        watches.data(), int(watches.size()), giveUp};
    int shown = -1;
    {
        const QuietStderr quiet;
        const std::terminate_handler before = std::set_terminate(outOfMemoryInTheBox);
        up = true;
        shown = module->show(&request);
        up = false;
        std::set_terminate(before);
    }
    if (shown != 0)
        problem = "the error box could not be shown";
    return shown == 0;
}

void ErrorBox::raise()
{
    std::string ignored;
    if (up)
        if (const Module *module = load(ignored))
            module->raise();
}

void ErrorBox::close()
{
    std::string ignored;
    if (up)
        if (const Module *module = load(ignored))
            module->close();
}

} // namespace platform::x11
