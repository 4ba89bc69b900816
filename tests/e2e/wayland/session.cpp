// wayland-session: runs a command in a headless Wayland session with XWayland, the way the
// program meets a Wayland desktop, and stops the whole session when the command ends.
//
//   wayland-session [OPTION...] COMPOSITOR -- COMMAND [ARGUMENT...]
//
//   COMPOSITOR      weston, mutter, kwin or sway
//   --size WxH      the screen, 1024x768 unless given
//   --timeout S     how long the compositor may take until its X server answers (60 s)
//   --log FILE      where the compositor's output goes (without it: into the runtime folder, and
//                   onto stderr if the session does not start)
//   --env-fd N      once the session is ready, write to descriptor N, as NAME=VALUE lines, what
//                   the command's environment gains, then the figures SESSION_READY_SECONDS (from
//                   the launch to XWayland's first answer), SESSION_COMPOSITOR_PID and
//                   SESSION_XWAYLAND_PID; then close it
//
// One compositor starts in a private runtime folder (mode 0700, removed afterwards), with its
// own session bus where it needs one and a private HOME, so nothing lands in the caller's. Once
// XWayland answers a connection, the command runs with DISPLAY, XAUTHORITY (where the X server
// asks for it), WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland and XDG_RUNTIME_DIR set, and under
// sway SWAYSOCK, its IPC socket.
//
// sway refuses to run as root: run as root, this starts it as "nobody", lets root's X clients
// into its XWayland (as `xhost +si:localuser:root` does), and gives the command a runtime folder
// of its own and the Wayland socket by its full path.
//
// The exit status is the command's, 128 + N if signal N ended it, and 125 if the session could
// not start. SIGTERM, SIGINT or SIGHUP stop the command (it gets SIGTERM) and then the session.
// Every process the session starts stays below this one (it is their subreaper), so all of them
// are stopped afterwards, also those that detach; and if this process is killed outright, its
// children get SIGTERM from the kernel (parent-death signal).

#include "rig.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int startFailed = 125;

struct Compositor
{
    const char *name;
    // The compositor's command line for a screen of w x h and a Wayland socket `socket`;
    // `config` is a file in the runtime folder it may use.
    std::function<std::vector<std::string>(int w, int h, const std::string &socket,
                                           const std::string &config)>
        command;
    std::vector<std::pair<std::string, std::string>> env = {};
    bool needsBus = false;       // aborts without a session bus
    bool refusesRoot = false;    // run it as "nobody" when this runs as root
    bool namesSocket = true;     // takes the socket name; otherwise it picks one itself
    std::string configText = {}; // written to `config`, with %W and %H replaced
};

const std::vector<Compositor> &compositors()
{
    static const std::vector<Compositor> table = {
        {.name = "weston",
         .command =
             [](int w, int h, const std::string &socket, const std::string &) {
                 // No weston.ini: the session looks the same wherever it runs. An idle time of
                 // 0 keeps the screen from locking during a long test.
                 return std::vector<std::string>{"weston",
                                                 "--backend=headless-backend.so",
                                                 "--xwayland",
                                                 "--no-config",
                                                 "--idle-time=0",
                                                 "--socket=" + socket,
                                                 "--width=" + std::to_string(w),
                                                 "--height=" + std::to_string(h)};
             }},
        {.name = "mutter",
         .command =
             [](int w, int h, const std::string &socket, const std::string &) {
                 return std::vector<std::string>{"mutter",
                                                 "--headless",
                                                 "--wayland",
                                                 "--wayland-display",
                                                 socket,
                                                 "--virtual-monitor",
                                                 std::to_string(w) + "x" + std::to_string(h)};
             },
         .needsBus = true},
        {.name = "kwin",
         .command =
             [](int w, int h, const std::string &socket, const std::string &) {
                 return std::vector<std::string>{"kwin_wayland",    "--virtual",       "--xwayland",
                                                 "--no-lockscreen", "--socket",        socket,
                                                 "--width",         std::to_string(w), "--height",
                                                 std::to_string(h)};
             },
         .needsBus = true},
        {.name = "sway",
         .command =
             [](int, int, const std::string &, const std::string &config) {
                 return std::vector<std::string>{"sway", "--config", config};
             },
         .env = {{"WLR_BACKENDS", "headless"},
                 {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_RENDERER", "pixman"},
                 {"WLR_HEADLESS_OUTPUTS", "1"}},
         .refusesRoot = true,
         .namesSocket = false,
         // XWayland at once rather than on the first connection, so that its start counts
         // towards the session's and not towards the command's first seconds.
         .configText = "xwayland force\noutput * mode --custom %Wx%H\n"},
    };
    return table;
}

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "wayland-session: %s\n"
                 "usage: wayland-session [--size WxH] [--timeout S] [--log FILE] [--env-fd N] "
                 "weston|mutter|kwin|sway -- COMMAND [ARGUMENT...]\n",
                 why);
    std::exit(2);
}

// ---------------------------------------------------------------------------------------------
// Processes

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The parent of a process, from /proc; 0 if it is gone.
pid_t parentOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')'); // the name may hold spaces and parentheses
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    return ppid;
}

std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            char *end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid > 0 && *end == '\0')
                pids.push_back(pid_t(pid));
        }
        closedir(d);
    }
    return pids;
}

bool descendsFrom(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> kids;
    for (pid_t pid : allProcesses())
        if (parentOf(pid) == parent)
            kids.push_back(pid);
    return kids;
}

std::vector<std::string> commandLine(pid_t pid)
{
    const std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return args;
}

struct User
{
    uid_t uid;
    gid_t gid;
    std::string name;
};

std::optional<std::pair<uid_t, gid_t>> userOf(const std::optional<User> &u)
{
    if (!u)
        return std::nullopt;
    return std::pair{u->uid, u->gid};
}

sigset_t handledSignals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&s, sig);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Environment

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(*e, std::size_t(eq - *e))] = eq + 1;
    }
    return env;
}

// Exactly `env` for a child: what it sets, and this process's other variables removed.
rig::EnvOverrides exactly(const std::map<std::string, std::string> &env)
{
    rig::EnvOverrides out;
    for (const auto &[k, v] : currentEnvironment())
        if (!env.count(k))
            out[k] = std::nullopt;
    for (const auto &[k, v] : env)
        out[k] = v;
    return out;
}

std::optional<std::string> findInPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
    }
    return std::nullopt;
}

// A binary whose file capabilities include one this process's bounding set lacks cannot be
// run at all (execve fails with EPERM, as kwin_wayland's cap_sys_resource does in a container
// without it). A copy has no file capabilities and runs; nothing here needs what they grant.
bool capabilitiesOutOfReach(const std::string &path)
{
    vfs_cap_data caps{};
    const ssize_t n = getxattr(path.c_str(), "security.capability", &caps, sizeof caps);
    if (n < ssize_t(sizeof caps.magic_etc + sizeof caps.data[0]))
        return false;
    const int words = (caps.magic_etc & VFS_CAP_REVISION_MASK) == VFS_CAP_REVISION_1 ? 1 : 2;
    for (int word = 0; word < words; ++word)
        for (int bit = 0; bit < 32; ++bit)
            if ((caps.data[word].permitted >> bit) & 1u)
                if (prctl(PR_CAPBSET_READ, word * 32 + bit) != 1)
                    return true;
    return false;
}

bool copyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), 0755) == 0;
}

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    remove(path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The X server

struct XDisplay
{
    int number = -1;
    std::string auth; // the file given to XWayland with -auth, if any
    pid_t xwayland = 0;
};

// The X displays the session holds: the lock files /tmp/.X<N>-lock that name one of its
// processes (compositors write their own pid there when they reserve a display for XWayland,
// before XWayland itself runs); and XWayland's command line, which names the display it
// serves and its authority file. mutter reserves a second display for its own services:
// XWayland's own, or else the lowest, is the public one.
std::optional<XDisplay> findDisplay(pid_t self)
{
    XDisplay found;
    for (pid_t pid : allProcesses()) {
        if (readFile("/proc/" + std::to_string(pid) + "/comm") != "Xwayland\n" ||
            !descendsFrom(pid, self))
            continue;
        const auto args = commandLine(pid);
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].size() > 1 && args[i][0] == ':' && found.number < 0)
                found.number = std::atoi(args[i].c_str() + 1);
            if (args[i] == "-auth" && i + 1 < args.size())
                found.auth = args[i + 1];
        }
        found.xwayland = pid;
    }
    if (found.number >= 0)
        return found;
    if (DIR *d = opendir("/tmp")) {
        while (dirent *e = readdir(d)) {
            int n = -1;
            char tail[8] = {};
            if (std::sscanf(e->d_name, ".X%d%7s", &n, tail) != 2 || std::strcmp(tail, "-lock"))
                continue;
            const pid_t owner = std::atoi(readFile(std::string("/tmp/") + e->d_name).c_str());
            if (owner > 0 && descendsFrom(owner, self) && (found.number < 0 || n < found.number))
                found.number = n;
        }
        closedir(d);
    }
    if (found.number < 0)
        return std::nullopt;
    return found;
}

// Connects to the display and makes one round trip; as `grantTo`'s owner when given, also
// lets that user's clients in (a compositor run as another user lets only its own). Runs in a
// child, so that a server that accepts the connection but never answers cannot hold up this
// process beyond `timeout`, and so that it can take on the compositor's user.
bool answers(const XDisplay &d, const std::optional<User> &as, const std::string &grantTo,
             std::chrono::milliseconds timeout)
{
    const pid_t me = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != me)
            _exit(1);
        if (as && (setgroups(0, nullptr) != 0 || setresgid(as->gid, as->gid, as->gid) != 0 ||
                   setresuid(as->uid, as->uid, as->uid) != 0))
            _exit(1);
        // libxcb writes a refused connection's reason to stderr: early tries are refused.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (d.auth.empty())
            unsetenv("XAUTHORITY");
        else
            setenv("XAUTHORITY", d.auth.c_str(), 1);
        xcb_connection_t *c = xcb_connect((":" + std::to_string(d.number)).c_str(), nullptr);
        if (xcb_connection_has_error(c))
            _exit(1);
        if (!grantTo.empty()) {
            // xhost +si:localuser:NAME
            const std::string host = "localuser" + std::string(1, '\0') + grantTo;
            xcb_change_hosts(c, XCB_HOST_MODE_INSERT, XCB_FAMILY_SERVER_INTERPRETED,
                             uint16_t(host.size()), reinterpret_cast<const uint8_t *>(host.data()));
        }
        xcb_generic_error_t *error = nullptr;
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error));
        const bool ok = !error && !xcb_connection_has_error(c);
        free(error);
        xcb_disconnect(c);
        _exit(ok ? 0 : 1);
    }
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 || Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return false;
        }
        usleep(5000);
    }
}

// ---------------------------------------------------------------------------------------------
// The session

class Session
{
public:
    Session() : signals(handledSignals())
    {
        // Blocked here and read from a descriptor, so that no signal is lost between checks.
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        sigFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        signal(SIGPIPE, SIG_IGN);
        // Whatever the session starts and then leaves (XWayland that a compositor double-forks,
        // a bus's activated services) comes back to this process rather than to init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    ~Session() { stop(); }

    // Starts a child of the session's, which gets SIGTERM when this process ends, however it
    // ends; throws if it cannot be started.
    rig::Process &start(const std::vector<std::string> &argv, rig::Launch how)
    {
        how.deathSignal = SIGTERM;
        processes.push_back(std::make_unique<rig::Process>(
            argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), how));
        return *processes.back();
    }

    // Waits up to `timeout` for signals; returns the first termination signal seen, or 0.
    // Reaps the children that ended meanwhile.
    int wait(std::chrono::milliseconds timeout)
    {
        pollfd p{sigFd, POLLIN, 0};
        poll(&p, 1, int(timeout.count()));
        int stopWith = 0;
        signalfd_siginfo si;
        while (read(sigFd, &si, sizeof si) == sizeof si)
            if (si.ssi_signo != SIGCHLD && !stopWith)
                stopWith = int(si.ssi_signo);
        reap();
        return stopWith;
    }

    // The session's own children are reaped by their Process; the others (which came to this
    // process as their subreaper) here.
    void reap()
    {
        for (const auto &p : processes)
            p->running();
        for (;;) {
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
                break;
            const auto own = std::find_if(processes.begin(), processes.end(),
                                          [&](const auto &p) { return p->is(info.si_pid); });
            if (own != processes.end())
                (*own)->running();
            else
                waitpid(info.si_pid, nullptr, 0);
        }
    }

    // The compositor first, so that it can shut XWayland and its helpers down as it means to;
    // then every process still left below this one, whoever started it.
    void stop()
    {
        if (stopped)
            return;
        stopped = true;
        if (compositor)
            compositor->terminate(5s);
        for (int round = 0; round < 20; ++round) {
            reap();
            const auto kids = childrenOf(getpid());
            if (kids.empty())
                break;
            for (pid_t pid : kids)
                kill(pid, round < 2 ? SIGTERM : SIGKILL);
            const auto deadline = Clock::now() + 2s;
            while (Clock::now() < deadline) {
                wait(10ms);
                if (childrenOf(getpid()).empty())
                    break;
            }
        }
        reap();
        // A compositor that did not get to remove its display's lock file and socket (killed
        // outright) leaves them naming a dead process: take them away.
        if (compositor)
            if (DIR *d = opendir("/tmp")) {
                std::vector<int> stale;
                while (dirent *e = readdir(d)) {
                    int n = -1;
                    char tail[8] = {};
                    if (std::sscanf(e->d_name, ".X%d%7s", &n, tail) == 2 &&
                        !std::strcmp(tail, "-lock") &&
                        std::atoi(readFile(std::string("/tmp/") + e->d_name).c_str()) ==
                            compositor->pid())
                        stale.push_back(n);
                }
                closedir(d);
                for (int n : stale) {
                    unlink(("/tmp/.X11-unix/X" + std::to_string(n)).c_str());
                    unlink(("/tmp/.X" + std::to_string(n) + "-lock").c_str());
                }
            }
        for (const std::string &dir : {runtimeDir, clientRuntimeDir})
            if (!dir.empty())
                nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string runtimeDir, clientRuntimeDir;
    rig::Process *compositor = nullptr;

private:
    sigset_t signals;
    int sigFd = -1;
    bool stopped = false;
    std::vector<std::unique_ptr<rig::Process>> processes;
};

void showLog(const std::string &path)
{
    const std::string log = readFile(path);
    std::fprintf(stderr, "wayland-session: the compositor's output:\n%s", log.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int width = 1024, height = 768;
    std::chrono::seconds timeout = 60s;
    std::string logPath;
    int envFd = -1;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--"); ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            usage(("missing value for " + opt).c_str());
        const char *value = argv[++i];
        if (opt == "--size") {
            if (std::sscanf(value, "%dx%d", &width, &height) != 2 || width < 200 || height < 200)
                usage("the size is WIDTHxHEIGHT, at least 200x200");
        } else if (opt == "--timeout") {
            timeout = std::chrono::seconds(std::atoi(value));
            if (timeout.count() <= 0)
                usage("the timeout is a number of seconds");
        } else if (opt == "--log") {
            logPath = value;
        } else if (opt == "--env-fd") {
            envFd = std::atoi(value);
            if (envFd < 3 || fcntl(envFd, F_GETFD) < 0)
                usage("--env-fd needs an open descriptor of 3 or more");
        } else {
            usage(("unknown option " + opt).c_str());
        }
    }
    if (i >= argc)
        usage("which compositor?");
    const std::string which = argv[i++];
    const auto &table = compositors();
    const auto comp = std::find_if(table.begin(), table.end(),
                                   [&](const Compositor &c) { return which == c.name; });
    if (comp == table.end())
        usage(("unknown compositor " + which).c_str());
    if (i >= argc || std::strcmp(argv[i], "--") || i + 1 >= argc)
        usage("the command follows --");
    const std::vector<std::string> command(argv + i + 1, argv + argc);

    const auto launched = Clock::now();
    Session s;
    try {
        // The runtime folder belongs to the compositor's user, as a login's does.
        std::optional<User> as;
        if (geteuid() == 0 && comp->refusesRoot) {
            const passwd *pw = getpwnam("nobody");
            if (!pw)
                throw std::runtime_error("no user \"nobody\" to run " + which + " as");
            as = User{pw->pw_uid, pw->pw_gid, "nobody"};
        }
        char dir[] = "/tmp/wayland-session-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("cannot make a runtime folder: " +
                                     std::string(std::strerror(errno)));
        s.runtimeDir = dir;
        const std::string home = s.runtimeDir + "/home";
        mkdir(home.c_str(), 0700);
        if (as && (chown(dir, as->uid, as->gid) != 0 || chown(home.c_str(), as->uid, as->gid)))
            throw std::runtime_error("cannot hand the runtime folder to " + as->name);
        if (logPath.empty())
            logPath = s.runtimeDir + "/compositor.log";
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0)
            throw std::runtime_error("cannot write " + logPath);

        // The compositor's environment: the caller's, without any display of its own, and with a
        // home of its own, so that what it keeps (kwinrc, dconf, shader caches) goes away.
        auto env = currentEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_DATA_HOME", "XDG_STATE_HOME", "SWAYSOCK", "I3SOCK"})
            env.erase(name);
        env["XDG_RUNTIME_DIR"] = s.runtimeDir;
        env["XDG_SESSION_TYPE"] = "wayland";
        env["HOME"] = home;
        for (const auto &[k, v] : comp->env)
            env[k] = v;

        if (comp->needsBus) {
            int address[2];
            if (pipe2(address, O_CLOEXEC) != 0)
                throw std::runtime_error("pipe failed");
            const std::string bus = "unix:path=" + s.runtimeDir + "/bus";
            s.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus,
                     "--print-address=3"},
                    {.env = exactly(env),
                     .moveFds = {{address[1], 3}},
                     .output = log,
                     .user = userOf(as),
                     .newProcessGroup = true});
            close(address[1]);
            // It prints the address once it listens.
            char buf[512];
            pollfd p{address[0], POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0 || read(address[0], buf, sizeof buf) <= 0)
                throw std::runtime_error("the session bus did not start");
            close(address[0]);
            env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        }

        const std::string config = s.runtimeDir + "/config";
        if (!comp->configText.empty()) {
            std::string text = comp->configText;
            for (auto [key, value] : {std::pair{"%W", width}, {"%H", height}})
                for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, 2, std::to_string(value));
            std::ofstream(config) << text;
        }
        const std::string socket = "wayland-0";
        auto cmd = comp->command(width, height, socket, config);
        const auto path = findInPath(cmd[0]);
        if (!path)
            throw std::runtime_error(cmd[0] + " is not installed");
        if (capabilitiesOutOfReach(*path)) {
            // Still named as the original: kwin finds its own files by its name.
            const std::string bin = s.runtimeDir + "/bin";
            mkdir(bin.c_str(), 0755);
            if (!copyFile(*path, bin + "/" + cmd[0]))
                throw std::runtime_error("cannot copy " + *path);
            cmd[0] = bin + "/" + cmd[0];
        }
        s.compositor = &s.start(
            cmd, {.env = exactly(env), .output = log, .user = userOf(as), .newProcessGroup = true});
        close(log);

        // Until XWayland answers.
        std::optional<XDisplay> display;
        const auto deadline = launched + timeout;
        for (;;) {
            if (const int sig = s.wait(20ms)) {
                s.stop();
                return 128 + sig;
            }
            if (!s.compositor->running())
                throw std::runtime_error(which + " ended (status " +
                                         std::to_string(*s.compositor->waitExit(0ms)) + ")");
            if (Clock::now() > deadline)
                throw std::runtime_error(which + "'s XWayland did not answer within " +
                                         std::to_string(timeout.count()) + " s");
            display = findDisplay(getpid());
            if (!display)
                continue;
            const passwd *me = getpwuid(geteuid());
            if (!answers(*display, as, as && me ? me->pw_name : "", 5s))
                continue;
            if (as && !answers(*display, std::nullopt, "", 5s))
                continue;
            break;
        }
        const double ready = std::chrono::duration<double>(Clock::now() - launched).count();
        if (!display->xwayland)
            display = findDisplay(getpid()).value_or(*display);

        std::string waylandDisplay = socket;
        if (!comp->namesSocket) {
            // The socket it picked: the one with a lock file beside it.
            if (DIR *d = opendir(s.runtimeDir.c_str())) {
                while (dirent *e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name.size() > 5 && name.ends_with(".lock"))
                        waylandDisplay = name.substr(0, name.size() - 5);
                }
                closedir(d);
            }
        }

        // A compositor run as another user keeps its runtime folder; the command's user gets one
        // of its own, as at a login, and the compositor's socket by its full path.
        std::string clientRuntime = s.runtimeDir;
        if (as) {
            char cdir[] = "/tmp/wayland-session-client-XXXXXX";
            if (!mkdtemp(cdir))
                throw std::runtime_error("cannot make a runtime folder: " +
                                         std::string(std::strerror(errno)));
            s.clientRuntimeDir = clientRuntime = cdir;
            waylandDisplay = s.runtimeDir + "/" + waylandDisplay;
        }

        // The command's environment: the caller's, in the session.
        auto cenv = currentEnvironment();
        std::map<std::string, std::string> added = {
            {"DISPLAY", ":" + std::to_string(display->number)},
            {"WAYLAND_DISPLAY", waylandDisplay},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_RUNTIME_DIR", clientRuntime}};
        if (!display->auth.empty())
            added["XAUTHORITY"] = display->auth;
        else
            cenv.erase("XAUTHORITY");
        // sway's IPC socket, where swaymsg and the tests' input reach it.
        if (std::string(comp->name) == "sway")
            added["SWAYSOCK"] = s.runtimeDir + "/sway-ipc." +
                                std::to_string(as ? as->uid : geteuid()) + "." +
                                std::to_string(s.compositor->pid()) + ".sock";
        if (comp->needsBus)
            added["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"];
        else
            cenv.erase("DBUS_SESSION_BUS_ADDRESS");
        cenv.erase("WAYLAND_SOCKET");
        for (const auto &[k, v] : added)
            cenv[k] = v;

        if (envFd >= 0) {
            std::string text;
            for (const auto &[k, v] : added)
                text += k + "=" + v + "\n";
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", ready);
            text += "SESSION_READY_SECONDS=" + std::string(seconds) + "\n";
            text += "SESSION_COMPOSITOR_PID=" + std::to_string(s.compositor->pid()) + "\n";
            text += "SESSION_XWAYLAND_PID=" + std::to_string(display->xwayland) + "\n";
            if (write(envFd, text.data(), text.size()) != ssize_t(text.size()))
                std::fprintf(stderr, "wayland-session: cannot write to descriptor %d\n", envFd);
            close(envFd);
        }

        // The command keeps this process's group (and so the terminal), and its own output.
        rig::Process *run = nullptr;
        try {
            run = &s.start(command, {.env = exactly(cenv), .inheritStdio = true});
        } catch (const std::exception &e) {
            std::fprintf(stderr, "wayland-session: %s\n", e.what());
            return 127;
        }
        for (;;) {
            if (s.wait(1000ms))
                run->terminate(5s);
            if (!run->running())
                break;
        }
        const int status = *run->waitExit(0ms);
        s.stop();
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wayland-session: %s\n", e.what());
        if (!logPath.empty() && logPath.starts_with(s.runtimeDir) && !s.runtimeDir.empty())
            showLog(logPath);
        s.stop();
        return startFailed;
    }
}
