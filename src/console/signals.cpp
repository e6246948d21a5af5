#include "console/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// What a handled signal does.  Only Crash acts in the handler; the others
// are recorded for the loop.
enum class Action {
    End,     // the loop gives the terminal back and ends with 128 + the signal
    HangUp,  // the loop gives the terminal back and ends as on a hang-up (129)
    Stop,    // the loop gives the terminal back and stops the process
    Resume,  // the loop takes the terminal over again and draws it all
    Resize,  // the loop reads the size and draws it all
    Crash,   // the handler gives the terminal back, then the default action
};

struct Handled {
    int sig;
    Action action;
};

// The signals handled, one a row: every signal whose default action ends
// the process, except SIGKILL, which cannot be caught.  A signal appears
// once; the handlers from before are saved and put back by signals_disarm.
// A new signal is a new row (and, for a new action, a case in record()).
// The real-time signals, whose default also ends the process, are all End
// and have no rows: see REALTIME_ACTION.  SIGXFSZ is End outside a save; the
// application file ignores it during its own writes.
constexpr Handled SIGNALS[] = {
    // signal    action
    {SIGTERM,   Action::End},
    {SIGHUP,    Action::End},
    {SIGQUIT,   Action::End},
    {SIGINT,    Action::End},
    {SIGUSR1,   Action::End},
    {SIGUSR2,   Action::End},
    {SIGALRM,   Action::End},
    {SIGVTALRM, Action::End},
    {SIGPROF,   Action::End},
    {SIGXCPU,   Action::End},
    {SIGXFSZ,   Action::End},
    {SIGIO,     Action::End},   // SIGPOLL
    {SIGPWR,    Action::End},
#ifdef SIGSTKFLT
    {SIGSTKFLT, Action::End},
#endif
#ifdef SIGLOST
    {SIGLOST,   Action::End},
#endif
    {SIGPIPE,   Action::HangUp},
    {SIGTSTP,   Action::Stop},
    {SIGCONT,   Action::Resume},
    {SIGWINCH,  Action::Resize},
    {SIGSEGV,   Action::Crash},
    {SIGBUS,    Action::Crash},
    {SIGFPE,    Action::Crash},
    {SIGILL,    Action::Crash},
    {SIGABRT,   Action::Crash},
    {SIGSYS,    Action::Crash},
    {SIGTRAP,   Action::Crash},
};
constexpr Action REALTIME_ACTION = Action::End;

// What the handlers share with the loop, and what a crash gives back.
struct Shared {
    volatile sig_atomic_t end = 0;
    volatile sig_atomic_t hangup = 0;
    volatile sig_atomic_t stop = 0;
    volatile sig_atomic_t resumed = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t wake_fd = -1;
    volatile sig_atomic_t guard = 0;  // a crash gives the terminal back
    int out_fd = -1;
    int fds[2] = {-1, -1};
    termios saved[2]{};
    int flags_fd = -1;  // its file status flags put back too
    int flags = 0;
    char bytes[64] = {};
    std::size_t length = 0;
};
Shared shared;
int wake_pipe[2] = {-1, -1};
struct sigaction before[NSIG]{};
bool saved_before[NSIG] = {};

// Calls f(signal, action) for every signal handled, rows first.
template <typename F>
void each_handled(F f) {
    for (const Handled& h : SIGNALS) f(h.sig, h.action);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig, REALTIME_ACTION);
}

Action action_of(int sig) {
    for (const Handled& h : SIGNALS)
        if (h.sig == sig) return h.action;
    return REALTIME_ACTION;
}

void record(int sig) {
    switch (action_of(sig)) {
    case Action::End:
        if (shared.end == 0) shared.end = sig;
        break;
    case Action::HangUp: shared.hangup = 1; break;
    case Action::Stop: shared.stop = 1; break;
    case Action::Resume: shared.resumed = 1; break;
    case Action::Resize: shared.resized = 1; break;
    case Action::Crash: break;
    }
}

void on_signal(int sig) {
    const int saved_errno = errno;
    record(sig);
    if (shared.wake_fd >= 0) {
        const char b = 0;
        [[maybe_unused]] const ssize_t n = write(shared.wake_fd, &b, 1);
    }
    errno = saved_errno;
}

// Gives the terminal back and lets the signal do what it would have done.
// Installed with SA_RESETHAND | SA_NODEFER, so the raise() below is fatal.
void on_crash(int sig) {
    if (shared.guard) {
        shared.guard = 0;
        [[maybe_unused]] const ssize_t n = write(shared.out_fd, shared.bytes, shared.length);
        for (const int fd_index : {0, 1})
            if (shared.fds[fd_index] >= 0) tcsetattr(shared.fds[fd_index], TCSANOW, &shared.saved[fd_index]);
        if (shared.flags_fd >= 0) fcntl(shared.flags_fd, F_SETFL, shared.flags);
        if (shared.fds[0] >= 0) tcflush(shared.fds[0], TCIFLUSH);  // nothing typed reaches the shell
    }
    raise(sig);
}

}  // namespace

Failure signals_arm(const CrashGiveBack& crash, int& wake_fd) {
    if (crash.fds.size() > std::size(shared.fds) || crash.saved.size() != crash.fds.size() ||
        crash.bytes.size() > sizeof shared.bytes)
        return Failure("signals", "more to give back on a crash than there is room for");
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return Failure("signals", std::string("cannot make a pipe: ") + std::strerror(errno));

    shared.end = 0;
    shared.hangup = 0;
    shared.stop = 0;
    shared.resumed = 0;
    shared.resized = 0;
    shared.guard = 0;
    shared.wake_fd = wake_pipe[1];
    shared.out_fd = crash.out_fd;
    for (std::size_t i = 0; i < std::size(shared.fds); ++i) {
        shared.fds[i] = i < crash.fds.size() ? crash.fds[i] : -1;
        if (i < crash.saved.size()) shared.saved[i] = crash.saved[i];
    }
    shared.flags_fd = crash.flags_fd;
    shared.flags = crash.flags;
    shared.length = crash.bytes.size();
    std::memcpy(shared.bytes, crash.bytes.data(), shared.length);

    each_handled([](int sig, Action action) {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        const bool crashes = action == Action::Crash;
        sa.sa_handler = crashes ? on_crash : on_signal;
        sa.sa_flags = crashes ? SA_RESETHAND | SA_NODEFER : SA_RESTART;
        saved_before[sig] = sigaction(sig, &sa, &before[sig]) == 0;
    });
    wake_fd = wake_pipe[0];
    return {};
}

void signals_guard(bool on) { shared.guard = on ? 1 : 0; }

void signals_take(SignalsPending& pending) {
    // The pipe first: a signal that comes after the flags were read leaves
    // a byte in it, so that the next poll returns.
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
    if (shared.end != 0) {
        if (pending.end == 0) pending.end = shared.end;
        shared.end = 0;
    }
    // Each flag cleared as soon as it is read: one that comes again in
    // between is the same news.
    const auto take = [](volatile sig_atomic_t& flag, bool& into) {
        if (flag == 0) return;
        flag = 0;
        into = true;
    };
    take(shared.hangup, pending.hangup);
    take(shared.stop, pending.stop);
    take(shared.resumed, pending.resumed);
    take(shared.resized, pending.resized);
}

void signals_stop() {
    struct sigaction dfl {};
    struct sigaction ours {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    shared.resumed = 0;
}

void signals_disarm() {
    shared.guard = 0;
    each_handled([](int sig, Action) {
        if (saved_before[sig]) sigaction(sig, &before[sig], nullptr);
        saved_before[sig] = false;
    });
    shared.wake_fd = -1;
    for (int& fd : wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}
