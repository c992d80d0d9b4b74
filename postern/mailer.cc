#include "postern/mailer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "postern/settings.h"

namespace {

// What the mailer's process tells the gateway, through a close-on-exec pipe,
// when it cannot become the mailer: which step failed, and the error.
struct MailerStart {
    int failedStep;  // 0: it became the mailer (the pipe closed unread)
    int error;
};
constexpr int redirectFailed = 1;
constexpr int execFailed = 2;
constexpr int signalsFailed = 3;

// Closes every descriptor above standard error but `keep`: whatever the web
// server left open to the gateway is none of the mailer's business. Answers
// false when a descriptor could not be closed.
bool closeInherited(int keep)
{
    const auto first = static_cast<unsigned>(STDERR_FILENO + 1);
    const auto kept = static_cast<unsigned>(keep);
    if ((kept <= first || close_range(first, kept - 1, 0) == 0) && close_range(kept + 1, ~0U, 0) == 0)
        return true;
    if (errno != ENOSYS)
        return false;
    // A kernel without close_range: one by one, up to the descriptor limit.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (limit > 0 ? limit : 1024); ++fd)
        if (fd != keep)
            close(fd);
    return true;
}

// Every signal as a new program expects it, whatever the server handed the
// gateway: none ignored (an ignored SIGTERM would outlast the deadline),
// none blocked. The C library keeps a few signals for itself, which it
// refuses to touch: those are left.
bool defaultSignals()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    if (sigemptyset(&byDefault.sa_mask) != 0)
        return false;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP && sigaction(signal, &byDefault, nullptr) != 0 &&
            errno != EINVAL)
            return false;
    sigset_t none;
    return sigemptyset(&none) == 0 && sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// The mailer's whole environment: nothing of the request's (a CGI
// environment carries the visitor's headers), only where its own programs
// are.
char mailerPathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char* mailerEnvironment[] = {mailerPathVariable, nullptr};

// In the mailer's process: the pipe's read end becomes standard input, the
// mailer's standard output goes to the gateway's standard error (the server's
// log), no other descriptor stays open, the signals are as a new program
// expects them, and the mailer replaces this process with the environment
// the gateway made. When any of it fails, the process reports the step and
// its error on `report` (closed by the exec) and leaves with 255, without
// flushing the gateway's buffers.
[[noreturn]] void becomeMailer(int input, int report, const char* path, char* const* argv)
{
    MailerStart start{redirectFailed, 0};
    if (dup2(input, STDIN_FILENO) == STDIN_FILENO && dup2(STDERR_FILENO, STDOUT_FILENO) == STDOUT_FILENO &&
        closeInherited(report)) {
        start.failedStep = signalsFailed;
        if (defaultSignals()) {
            execve(path, argv, mailerEnvironment);
            start.failedStep = execFailed;
        }
    }
    start.error = errno;
    if (write(report, &start, sizeof start) < 0) {
        // Nothing is left to tell it to: the exit status still says it failed.
    }
    _exit(255);
}

// The mailer's deadline, on the monotonic clock. A clock that cannot be
// read counts as the deadline passed: the mailer is stopped, never waited
// for without end.
class Deadline {
public:
    explicit Deadline(unsigned seconds)
    {
        if (clock_gettime(CLOCK_MONOTONIC, &at) == 0)
            at.tv_sec += static_cast<time_t>(seconds);
        else
            at = {0, 0};
    }

    // What is left of it, never below 0.
    timespec left() const
    {
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return {0, 0};
        timespec rest{at.tv_sec - now.tv_sec, at.tv_nsec - now.tv_nsec};
        if (rest.tv_nsec < 0) {
            rest.tv_nsec += 1000000000L;
            --rest.tv_sec;
        }
        return rest.tv_sec < 0 ? timespec{0, 0} : rest;
    }

    bool passed() const
    {
        const timespec rest = left();
        return rest.tv_sec == 0 && rest.tv_nsec == 0;
    }

private:
    timespec at{};
};

// Writes all of `bytes` to `fd`, which does not block, by the deadline;
// answers 0, the error that stopped it, or ETIMEDOUT.
int writeAll(int fd, std::string_view bytes, const Deadline& deadline)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno != EINTR && errno != EAGAIN)
            return errno;
        if (wrote < 0 && errno == EAGAIN) {
            const timespec rest = deadline.left();
            if (rest.tv_sec == 0 && rest.tv_nsec == 0)
                return ETIMEDOUT;
            pollfd ready{fd, POLLOUT, 0};
            const long ms = static_cast<long>(rest.tv_sec) * 1000 + rest.tv_nsec / 1000000 + 1;
            if (poll(&ready, 1, static_cast<int>(std::min(ms, 1000000L))) < 0 && errno != EINTR)
                return errno;
        }
    }
    return 0;
}

// Waits for the mailer until the deadline; answers true when it ended, with
// its status, or when the wait failed, with its error. SIGCHLD is blocked,
// so that its arrival cannot slip between a look at the mailer and the wait
// for the signal.
bool waitUntil(pid_t mailer, const Deadline& deadline, int& status, int& waitError)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        const pid_t waited = waitpid(mailer, &status, WNOHANG);
        if (waited == mailer)
            return true;
        if (waited < 0 && errno != EINTR) {
            waitError = errno;
            return true;
        }
        if (waited == 0) {
            if (deadline.passed())
                return false;
            const timespec rest = deadline.left();
            if (sigtimedwait(&child, nullptr, &rest) < 0 && errno != EAGAIN && errno != EINTR) {
                waitError = errno;
                return true;
            }
        }
    }
}

// How long a mailer stopped at its deadline has after SIGTERM, before SIGKILL.
constexpr unsigned termGrace = 2;

// How the mailer ended, for the log; empty when it read the whole message
// and exited 0.
std::string mailerFailure(const std::string& mailer, const MailerStart& start, int waitError, int status,
                          int writeError)
{
    if (start.failedStep == execFailed)
        return "cannot run the mailer " + mailer + ": " + std::strerror(start.error);
    if (start.failedStep == redirectFailed)
        return "cannot give the mailer its input and output: " + std::string(std::strerror(start.error));
    if (start.failedStep == signalsFailed)
        return "cannot reset the mailer's signals: " + std::string(std::strerror(start.error));
    if (waitError != 0)
        return "cannot wait for the mailer " + mailer + ": " + std::strerror(waitError);
    if (WIFSIGNALED(status))
        return "mailer " + mailer + " ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "mailer " + mailer + " exited with status " + std::to_string(WEXITSTATUS(status));
    if (writeError != 0)
        return "message not written whole to the mailer " + mailer + ": " + std::strerror(writeError);
    return {};
}

// A failure of the call that `what` names, with its error.
Refusal failed(Fault fault, const char* what)
{
    const int error = errno;
    return {fault, std::string(what) + ": " + std::strerror(error)};
}

// Stops a mailer past its deadline: SIGTERM, then SIGKILL after termGrace.
void stop(pid_t mailer, int& status, int& waitError)
{
    if (kill(mailer, SIGTERM) == 0 && waitUntil(mailer, Deadline(termGrace), status, waitError))
        return;
    if (kill(mailer, SIGKILL) == 0)
        waitUntil(mailer, Deadline(setting::longestTimeout), status, waitError);
}

// The mail's way to the mailer: 64 KiB at a time, the pipe's own size.
char mailBuffer[1 << 16];

} // namespace

std::optional<Refusal> runMailer(const MailerCommand& command, const std::function<void(MailStream&)>& write)
{
    const std::string sender(command.envelopeSender);
    std::vector<char*> argv = {const_cast<char*>("sendmail"), const_cast<char*>("-t"), const_cast<char*>("-oi")};
    if (!sender.empty()) {
        argv.push_back(const_cast<char*>("-f"));
        argv.push_back(const_cast<char*>(sender.c_str()));
    }
    argv.push_back(nullptr);

    // Close-on-exec pipes: the mailer gets one read end as its standard
    // input and nothing else of the gateway's. The gateway's end does not
    // block, so that the deadline holds while the mailer does not read.
    int link[2] = {-1, -1};
    int report[2] = {-1, -1};
    // A failure before the mailer runs: its error, and the pipes closed (a
    // run over the spools starts the mailer again and again).
    const auto giveUp = [&](Fault fault, const char* what) {
        Refusal refusal = failed(fault, what);
        for (const int fd : {link[0], link[1], report[0], report[1]})
            if (fd >= 0)
                close(fd);
        return refusal;
    };
    if (pipe2(link, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        return giveUp(Fault::noPipe, "cannot make a pipe to the mailer");
    if (const int flags = fcntl(link[1], F_GETFL); flags < 0 || fcntl(link[1], F_SETFL, flags | O_NONBLOCK) != 0)
        return giveUp(Fault::mailer, "cannot keep the pipe to the mailer from blocking");
    // A mailer that stops reading must not end the gateway, and the mailer's
    // end is waited for with SIGCHLD held back (see waitUntil).
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return giveUp(Fault::mailer, "cannot ignore SIGPIPE");
    sigset_t child;
    if (sigemptyset(&child) != 0 || sigaddset(&child, SIGCHLD) != 0 || sigprocmask(SIG_BLOCK, &child, nullptr) != 0)
        return giveUp(Fault::mailer, "cannot hold SIGCHLD back");

    const pid_t mailer = fork();
    if (mailer < 0)
        return giveUp(Fault::noPipe, "cannot start a process for the mailer");
    if (mailer == 0)
        becomeMailer(link[0], report[1], command.path.c_str(), argv.data());
    const Deadline deadline(command.timeout);
    close(link[0]);
    close(report[1]);
    MailStream stream(mailBuffer, [&](std::string_view bytes) { return writeAll(link[1], bytes, deadline); });
    // A mailer must never see the end of a mail cut short: sendmail -t takes
    // the end of its input for the end of the message and sends what it has.
    // So a mailer still reading a mail that could not be written whole (its
    // deadline passed, or the gateway ran out of memory) is stopped while
    // its pipe is open, and only then does the pipe close. One that stopped
    // reading (EPIPE) has had its input's end already.
    int status = 0;
    int waitError = 0;
    int writeError = 0;
    try {
        write(stream);
        writeError = stream.flush();
    } catch (...) {
        if (kill(mailer, SIGKILL) == 0)
            waitUntil(mailer, Deadline(setting::longestTimeout), status, waitError);
        close(link[1]);
        close(report[0]);
        throw;
    }
    const bool cutShort = writeError != 0 && writeError != EPIPE;
    if (cutShort)
        stop(mailer, status, waitError);
    close(link[1]);

    // Closed unread when the mailer started; a report when it could not.
    MailerStart start{0, 0};
    if (read(report[0], &start, sizeof start) != static_cast<ssize_t>(sizeof start))
        start = {0, 0};
    close(report[0]);

    bool timedOut = writeError == ETIMEDOUT;
    if (!cutShort && !waitUntil(mailer, deadline, status, waitError)) {
        stop(mailer, status, waitError);
        timedOut = true;
    }
    if (timedOut) {
        return Refusal{Fault::mailerTimeout, "mailer " + command.path + " did not finish within " +
                                                 std::to_string(command.timeout) + " s; stopped"};
    }
    if (std::string failure = mailerFailure(command.path, start, waitError, status, writeError); !failure.empty())
        return Refusal{Fault::mailer, std::move(failure)};
    return std::nullopt;
}
