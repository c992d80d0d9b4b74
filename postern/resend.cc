#include "postern/resend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errorlog/errorlog.h"
#include "postern/mailer.h"
#include "postern/options.h"
#include "postern/spool.h"

namespace {

// A message younger than this may still be with the gateway that wrote it.
constexpr time_t settleSeconds = 60;
// A file left in tmp/ this long belongs to a write that never ended.
constexpr time_t abandonedSeconds = time_t{36} * 60 * 60;

struct Tally {
    unsigned sent = 0;
    unsigned waiting = 0;
    unsigned removed = 0;
    bool failed = false;
};

std::string failure(const std::string& what)
{
    const int error = errno;
    return what + ": " + std::strerror(error);
}

// A descriptor closed when it goes, its lock with it.
struct Held {
    int fd;
    explicit Held(int descriptor) : fd(descriptor) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Streams the file `fd` from `at` on into the mail; notes a read error.
void streamFile(int fd, off_t at, MailStream& out, int& readError)
{
    for (;;) {
        char* room = out.room(out.capacity());
        const ssize_t got = pread(fd, room, out.capacity(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readError = got < 0 ? errno : 0;
            return;
        }
        out.advance(room + got);
        at += got;
    }
}

// Hands the message `name` in new/ of the spool `folder` to the mailer
// again, when it has waited long enough and no gateway holds it.
void resendOne(const Settings& settings, const std::string& folder, const std::string& name, time_t now,
               Tally& tally)
{
    const std::string path = folder + "/new/" + name;
    const Held file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno != ENOENT) {  // else sent and moved meanwhile
            log_error("postern", failure("cannot open " + path));
            ++tally.waiting;
            tally.failed = true;
        }
        return;
    }
    // The gateway that wrote it holds it while its mailer is at work.
    if (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        ++tally.waiting;
        return;
    }
    struct stat held {};
    struct stat there {};
    if (fstat(file.fd, &held) != 0 || stat(path.c_str(), &there) != 0 || held.st_ino != there.st_ino ||
        held.st_dev != there.st_dev)
        return;  // sent and moved by the process that held it
    if (now - held.st_mtime < settleSeconds) {
        ++tally.waiting;
        return;
    }

    char start[1024];
    const ssize_t got = pread(file.fd, start, sizeof start, 0);
    std::string sender;
    const std::size_t skip = got > 0 ? spool::returnPath({start, static_cast<std::size_t>(got)}, sender) : 0;
    std::string_view checked;
    if (!sender.empty() && setting::envelopeSender(sender, checked) != nullptr) {
        log_error("postern", path + " names the envelope sender " + log_quoted(sender) +
                                 ", which is not a plain address; left there");
        ++tally.waiting;
        tally.failed = true;
        return;
    }
    int readError = got < 0 ? errno : 0;
    std::optional<Refusal> failed;
    if (readError == 0)
        failed = runMailer({std::string(settings.mailer), sender, settings.mailerTimeout}, [&](MailStream& out) {
            streamFile(file.fd, static_cast<off_t>(skip), out, readError);
        });
    if (failed || readError != 0) {
        const std::string cause = failed ? failed->cause : "cannot read " + path + ": " + std::strerror(readError);
        log_error("postern", cause + "; " + name + " stays in " + folder + "/new, to be sent again");
        ++tally.waiting;
        tally.failed = true;
        return;
    }
    ++tally.sent;
    if (const std::string cause = spool::markSent(folder, name); !cause.empty()) {
        log_error("postern", "sent, but not marked as sent: " + cause + "; it will be sent again");
        tally.failed = true;
    }
}

// Removes the messages of `folder` last written more than `seconds` ago.
void prune(const std::string& folder, time_t seconds, time_t now, Tally& tally)
{
    struct stat about {};
    if (stat(folder.c_str(), &about) != 0 && errno == ENOENT)
        return;  // a spool that never had junk
    std::vector<std::string> names;
    std::string cause;
    if (!spool::list(folder, names, cause)) {
        log_error("postern", cause);
        tally.failed = true;
        return;
    }
    for (const auto& name : names) {
        const std::string path = std::string(folder).append("/").append(name);
        if (lstat(path.c_str(), &about) != 0 || !S_ISREG(about.st_mode) || now - about.st_mtime <= seconds)
            continue;
        if (unlink(path.c_str()) == 0) {
            ++tally.removed;
        } else if (errno != ENOENT) {
            log_error("postern", failure("cannot remove " + path));
            tally.failed = true;
        }
    }
}

// Goes through the spool `folder`, which no other run may go through at
// the same time.
void resendFolder(const Settings& settings, const std::string& folder, Tally& tally)
{
    const Held lock{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (lock.fd >= 0 && errno == EWOULDBLOCK) {
            log_error("postern", "the spool " + folder + " is being gone through by another run; left to it");
            return;
        }
        log_error("postern", failure("cannot open the spool " + folder));
        tally.failed = true;
        return;
    }
    std::vector<std::string> names;
    std::string cause;
    if (!spool::list(folder + "/new", names, cause)) {
        log_error("postern", cause);
        tally.failed = true;
        return;
    }
    names = spool::oldestFirst(folder + "/new", std::move(names));
    for (const auto& name : names)
        resendOne(settings, folder, name, std::time(nullptr), tally);

    const std::string junk = folder + std::string(spool::junkFolder);
    const time_t now = std::time(nullptr);
    const auto kept = static_cast<time_t>(settings.keepDays) * 24 * 60 * 60;
    for (const std::string& sent : {folder + "/cur", junk + "/new", junk + "/cur"})
        prune(sent, kept, now, tally);
    for (const std::string& abandoned : {folder + "/tmp", junk + "/tmp"})
        prune(abandoned, abandonedSeconds, now, tally);
}

} // namespace

bool resendAsked(int argc, char** argv)
{
    return argc >= 2 && std::string_view(argv[1]) == "--resend" && std::getenv("GATEWAY_INTERFACE") == nullptr &&
           std::getenv("REQUEST_METHOD") == nullptr;
}

int resend(int argc, char** argv)
{
    Settings settings = siteDefaults();
    std::vector<std::string> folders;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") {
            folders.emplace_back(arg);
        } else if (const std::string fault = takeOption(settings, arg); !fault.empty()) {
            log_error("postern", "--resend: " + fault);
            return 1;
        }
    }
    if (folders.empty()) {
        log_error("postern", "--resend names no spool");
        return 1;
    }
    Tally tally;
    for (const auto& folder : folders)
        resendFolder(settings, folder, tally);
    log_error("postern", std::to_string(tally.sent) + " sent, " + std::to_string(tally.waiting) + " still waiting, " +
                             std::to_string(tally.removed) + " removed");
    return tally.failed ? 1 : 0;
}
