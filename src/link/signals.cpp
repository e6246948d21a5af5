// SPDX-License-Identifier: MIT
#include "link/signals.h"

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
    volatile sig_atomic_t any = 0;  // something was recorded since the last take
    volatile sig_atomic_t end = 0;
    volatile sig_atomic_t hangup = 0;
    volatile sig_atomic_t stop = 0;
    volatile sig_atomic_t resumed = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t wake_fd = -1;
    volatile sig_atomic_t guard = 0;  // a crash gives the terminal back
    UndoList undo;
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
    shared.any = 1;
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
        shared.undo.replay(true);
    }
    raise(sig);
}

}  // namespace

UndoList::Step* UndoList::add(Kind kind, const char* name, int fd) {
    if (count_ >= ROOM) return nullptr;
    Step& step = steps_[count_++];
    step = Step{};
    step.kind = kind;
    step.name = name;
    step.fd = fd;
    return &step;
}

bool UndoList::push_settings(const char* name, int fd, const termios& before) {
    Step* step = add(Kind::SETTINGS, name, fd);
    if (step) step->settings = before;
    return step != nullptr;
}

bool UndoList::push_flags(const char* name, int fd, int before) {
    Step* step = add(Kind::FLAGS, name, fd);
    if (step) step->flags = before;
    return step != nullptr;
}

bool UndoList::push_flush(const char* name, int fd) { return add(Kind::FLUSH, name, fd) != nullptr; }

bool UndoList::push_bytes(const char* name, int fd, std::string_view bytes) {
    if (bytes.size() > sizeof(Step::bytes)) return false;
    Step* step = add(Kind::BYTES, name, fd);
    if (step == nullptr) return false;
    std::memcpy(step->bytes, bytes.data(), bytes.size());
    step->length = bytes.size();
    return true;
}

bool UndoList::set_bytes(const char* name, std::string_view bytes) {
    if (bytes.size() > sizeof(Step::bytes)) return false;
    for (std::size_t i = 0; i < count_; ++i) {
        Step& step = steps_[i];
        if (step.kind != Kind::BYTES || std::strcmp(step.name, name) != 0) continue;
        std::memcpy(step.bytes, bytes.data(), bytes.size());
        step.length = bytes.size();
        return true;
    }
    return false;
}

void UndoList::replay(bool with_bytes) const {
    for (std::size_t i = count_; i-- > 0;) {
        const Step& step = steps_[i];
        switch (step.kind) {
        case Kind::SETTINGS: tcsetattr(step.fd, TCSANOW, &step.settings); break;
        case Kind::FLAGS: fcntl(step.fd, F_SETFL, step.flags); break;
        case Kind::FLUSH: tcflush(step.fd, TCIFLUSH); break;
        case Kind::BYTES:
            if (with_bytes) {
                [[maybe_unused]] const ssize_t n = write(step.fd, step.bytes, step.length);
            }
            break;
        }
    }
}

Failure signals_arm(int& wake_fd) {
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return Failure("signals", std::string("cannot make a pipe: ") + std::strerror(errno));

    shared.any = 0;
    shared.end = 0;
    shared.hangup = 0;
    shared.stop = 0;
    shared.resumed = 0;
    shared.resized = 0;
    shared.guard = 0;
    shared.undo.clear();
    shared.wake_fd = wake_pipe[1];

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

void signals_guard(const UndoList* undo) {
    shared.guard = 0;
    if (undo == nullptr) return;
    shared.undo = *undo;
    shared.guard = 1;
}

void signals_take(SignalsPending& pending) {
    // The mark, then the pipe: a signal that comes after the flags were
    // read marks again and leaves a byte in the pipe, so that the next poll
    // returns.
    if (shared.any == 0) return;
    shared.any = 0;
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
