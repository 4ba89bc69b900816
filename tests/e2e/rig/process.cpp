// End-to-end test rig (rig.h): Waiting, child processes and session buses.

#include "internal.h"

extern char **environ;

namespace rig {

using namespace detail;

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

bool isExecutableFile(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string resolveProgram(const std::string &program,
                           const std::map<std::string, std::string> &env)
{
    if (program.empty())
        fail("empty program name");
    if (program.find('/') != std::string::npos)
        return program;
    auto it = env.find("PATH");
    std::string path = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fail("cannot find program '" + program + "' in PATH=" + path);
}

int statusToCode(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

// =============================================================================
// Waiting

bool pollUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Never sleep past the deadline, so the last evaluation happens at it.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

// =============================================================================
// Process

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const EnvOverrides &env, const std::vector<int> &inheritFds)
    : Process(program, args, Launch{.env = env, .inheritFds = inheritFds})
{
}

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const Launch &how)
{
    const EnvOverrides &env = how.env;
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::map<std::string, std::string> vars;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto &[key, value] : env) {
        if (value)
            vars[key] = *value;
        else
            vars.erase(key);
    }
    const std::string path = resolveProgram(program, vars);

    std::vector<std::string> envStrings;
    for (const auto &[key, value] : vars)
        envStrings.push_back(key + "=" + value);
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<int> keep(how.inheritFds);
    for (auto [from, to] : how.moveFds) {
        if (::fcntl(from, F_GETFD) < 0)
            fail("cannot pass descriptor " + std::to_string(from) + " to " + program);
        keep.push_back(to);
    }
    for (int fd : keep) {
        if (fd < 3 || (::fcntl(fd, F_GETFD) < 0 &&
                       std::none_of(how.moveFds.begin(), how.moveFds.end(),
                                    [&](auto move) { return move.second == fd; })))
            fail("cannot pass descriptor " + std::to_string(fd) + " to " + program);
    }
    // The moved descriptors are first copied above every number the child is to have, so
    // that no move overwrites a descriptor another move or the exec report still needs.
    int above = 3;
    for (int fd : keep)
        above = std::max(above, fd + 1);

    const bool capture = !how.inheritStdio && !how.output;
    Fd out(capture ? ::memfd_create("rig-stdout", MFD_CLOEXEC) : -1);
    Fd err(capture ? ::memfd_create("rig-stderr", MFD_CLOEXEC) : -1);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if ((capture && (out.get() < 0 || err.get() < 0)) || devNull.get() < 0)
        fail("cannot create capture files for " + program + ": " + errnoText(errno));
    const int outFd = capture ? out.get() : how.output.value_or(1);
    const int errFd = capture ? err.get() : how.output.value_or(2);
    std::vector<std::pair<int, int>> moves = how.moveFds;

    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        fail("pipe2: " + errnoText(errno));
    Fd execRead(execPipe[0]);
    Fd execWrite(execPipe[1]);

    rlimit lim{};
    int maxFd = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                    ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                    : 65536;
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + errnoText(errno));
    if (pid == 0) {
        int report = execWrite.get();
        auto die = [&](int e) {
            ssize_t ignored = ::write(report, &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        if (how.newProcessGroup || how.endGroup)
            ::setpgid(0, 0);
        if (how.user && (::setgroups(0, nullptr) != 0 ||
                         ::setresgid(how.user->second, how.user->second, how.user->second) != 0 ||
                         ::setresuid(how.user->first, how.user->first, how.user->first) != 0))
            die(errno);
        // Die with the test process, even if it is killed outright (set after the change of
        // user, which clears it).
        ::prctl(PR_SET_PDEATHSIG, how.deathSignal);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl
        {
        };
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        if (!how.inheritStdio &&
            (::dup2(devNull.get(), 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0))
            die(errno);
        if (!moves.empty()) {
            report = ::fcntl(report, F_DUPFD_CLOEXEC, above);
            for (auto &move : moves)
                move.first = ::fcntl(move.first, F_DUPFD_CLOEXEC, above);
            for (auto [from, to] : moves) {
                if (from < 0 || ::dup2(from, to) < 0)
                    die(errno);
            }
        }
        // Nothing but 0-2 and the requested descriptors survives exec.
        if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < maxFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        for (int fd : keep) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                die(errno);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        die(errno);
    }

    execWrite.reset();
    int childErrno = 0;
    ssize_t n;
    do {
        // Returns 0 at exec (the pipe closes), or the child's errno.
        n = ::read(execRead.get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        fail("cannot execute " + path + ": " + errnoText(childErrno));
    }
    pid_ = pid;
    endGroup_ = how.endGroup;
    stdoutFd_ = out.release();
    stderrFd_ = err.release();
}

Process::~Process()
{
    try {
        terminate();
    } catch (...) {
    }
    if (stdoutFd_ >= 0)
        ::close(stdoutFd_);
    if (stderrFd_ >= 0)
        ::close(stderrFd_);
}

bool Process::reap(bool block)
{
    if (waitStatus_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        waitStatus_ = status;
        return true;
    }
    if (r < 0) {
        // ECHILD: someone else reaped it (SIGCHLD ignored?). It is gone, with
        // an unknown status, reported as exit 255.
        waitStatus_ = 255 << 8;
        return true;
    }
    return false;
}

bool Process::running()
{
    return !reap(false);
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout)
{
    if (!pollUntil([this] { return reap(false); }, timeout))
        return std::nullopt;
    return statusToCode(*waitStatus_);
}

std::optional<int> Process::exitSignal() const
{
    if (waitStatus_ && WIFSIGNALED(*waitStatus_))
        return WTERMSIG(*waitStatus_);
    return std::nullopt;
}

void Process::sendSignal(int signo)
{
    if (!reap(false))
        ::kill(pid_, signo);
}

int Process::terminate(std::chrono::milliseconds grace)
{
    if (!reap(false)) {
        const pid_t target = endGroup_ ? -pid_ : pid_;
        ::kill(target, SIGTERM);
        // Ended but not reaped yet: until it is, its number names its group and no other.
        const auto ended = [this] {
            siginfo_t info{};
            return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                   info.si_pid == pid_;
        };
        if (!pollUntil(ended, grace) || endGroup_)
            ::kill(target, SIGKILL);
        reap(true);
    }
    return statusToCode(*waitStatus_);
}

std::string Process::stdoutText() const
{
    return stdoutFd_ >= 0 ? readAll(stdoutFd_) : std::string();
}

std::string Process::stderrText() const
{
    return stderrFd_ >= 0 ? readAll(stderrFd_) : std::string();
}

SessionBus::SessionBus()
{
    dir_ = (std::filesystem::temp_directory_path() / "rig-bus-XXXXXX").string();
    if (!::mkdtemp(dir_.data()))
        fail("mkdtemp: " + errnoText(errno));
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:tmpdir="
                          << dir_
                          << "</listen>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    daemon_.emplace("dbus-daemon", std::vector<std::string>{"--config-file=" + config, "--nofork",
                                                            "--nopidfile", "--print-address=1"});
    if (!pollUntil([&] { return daemon_->stdoutText().find('\n') != std::string::npos; }, 20s,
                   10ms))
        fail("dbus-daemon gave no address: " + daemon_->stderrText());
    const std::string out = daemon_->stdoutText();
    address_ = out.substr(0, out.find('\n'));
}

SessionBus::~SessionBus()
{
    daemon_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace rig
