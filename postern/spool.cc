#include "postern/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "errorlog/errorlog.h"

namespace {

constexpr std::string_view returnPathStart = "Return-Path: <";
constexpr std::string_view returnPathEnd = ">\n";

// What failed, with the error the call left.
std::string failure(const std::string& what)
{
    const int error = errno;
    return what + ": " + std::strerror(error);
}

// Makes `path` a folder only its owner reaches, when it is none; answers
// why it cannot, or empty.
std::string makeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return {};
    return failure("cannot make the folder " + path);
}

// Makes the Maildir `folder` and its tmp/, new/ and cur/ where they are
// missing; answers why it cannot, or empty.
std::string makeMaildir(const std::string& folder)
{
    for (const char* part : {"", "/tmp", "/new", "/cur"})
        if (std::string cause = makeFolder(folder + part); !cause.empty())
            return cause;
    return {};
}

// A name no other message of the spool has: the time to the microsecond,
// the process and the host, as Maildir names them ("/" and ":" in the
// host's name written as \057 and \072).
std::string uniqueName()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    std::string name = std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_nsec / 1000) + "P" +
                       std::to_string(getpid()) + ".";
    for (const char c : std::string_view(host)) {
        if (c == '/')
            name += "\\057";
        else if (c == ':')
            name += "\\072";
        else
            name += c;
    }
    return host[0] != '\0' ? name : name + "localhost";
}

// Writes all of `bytes` to the file `fd`; answers 0 or the error.
int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

// Flushes the folder `path` to disk, so that a rename into it lasts.
bool syncFolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The spool's way to its file: 64 KiB at a time.
char spoolBuffer[1 << 16];

// Writes what `write` writes, after the Return-Path line of `sender`, into
// the Maildir `folder` (made where it is missing) as a new message: into
// tmp/, flushed, renamed into new/, and new/ flushed. Answers the message,
// its file locked; or nothing, and why in `cause`, and no trace of it.
Spooled writeMessage(const std::string& folder, std::string_view sender,
                     const std::function<void(MailStream&)>& write, std::string& cause)
{
    if (cause = makeMaildir(folder); !cause.empty())
        return {};
    const std::string name = uniqueName();
    const std::string tmp = folder + "/tmp/" + name;
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        cause = failure("cannot make " + tmp);
        return {};
    }
    Spooled message(folder, name, fd);
    // Locked before anyone can see it in new/; the lock goes with the file.
    int error = flock(fd, LOCK_EX) == 0 ? 0 : errno;
    if (error == 0) {
        MailStream out(spoolBuffer, [fd](std::string_view bytes) { return writeAll(fd, bytes); });
        if (!sender.empty()) {
            out.put(returnPathStart);
            out.put(sender);
            out.put(returnPathEnd);
        }
        write(out);
        error = out.flush();
    }
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        cause = "cannot write " + tmp + ": " + std::strerror(error);
        unlink(tmp.c_str());
        return {};
    }
    const std::string waiting = folder + "/new/" + name;
    if (rename(tmp.c_str(), waiting.c_str()) != 0) {
        cause = failure("cannot move " + tmp + " into new/");
        unlink(tmp.c_str());
        return {};
    }
    if (!syncFolder(folder + "/new")) {
        cause = failure("cannot flush the folder " + folder + "/new to disk");
        unlink(waiting.c_str());
        return {};
    }
    return message;
}

// Removes the oldest messages of the Junk folder `junk` past `most`.
void capJunk(const std::string& junk, unsigned most)
{
    std::vector<std::string> messages;
    for (const char* part : {"new", "cur"}) {
        std::vector<std::string> names;
        std::string cause;
        if (!spool::list(junk + "/" + part, names, cause)) {
            log_error("postern", "cannot keep the Junk folder to its size: " + cause);
            return;
        }
        for (const auto& name : names)
            messages.push_back(std::string(part) + "/" + name);
    }
    if (messages.size() <= most)
        return;
    messages = spool::oldestFirst(junk, std::move(messages));
    for (std::size_t i = 0; i + most < messages.size(); ++i) {
        const std::string path = junk + "/" + messages[i];
        if (unlink(path.c_str()) != 0 && errno != ENOENT)  // else another gateway was first
            log_error("postern", failure("cannot remove the old junk " + path));
    }
}

// Writes the junk of `plan` into the Junk folder of `spool`; answers why
// it cannot, or empty.
std::string writeJunk(const std::string& spool, const Settings& form, const MailPlan& plan)
{
    const std::string junk = spool + std::string(spool::junkFolder);
    std::string cause = makeMaildir(spool);
    if (cause.empty())
        cause = makeMaildir(junk);
    if (!cause.empty())
        return cause;
    // Maildir++ marks a folder inside a Maildir with this empty file.
    const int marker = open((junk + "/maildirfolder").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0)
        close(marker);
    if (writeMessage(junk, form.envelopeSender, [&](MailStream& out) { writeMail(plan, out); }, cause))
        capJunk(junk, form.junkMax);
    return cause;
}

} // namespace

Spooled::Spooled(std::string folder, std::string name, int file)
    : in(std::move(folder)), called(std::move(name)), fd(file)
{
}

Spooled::Spooled(Spooled&& other) noexcept
    : in(std::move(other.in)), called(std::move(other.called)), fd(std::exchange(other.fd, -1))
{
}

Spooled::~Spooled()
{
    if (fd >= 0)
        close(fd);
}

Spooled keepInSpool(const Settings& form, const MailPlan& plan)
{
    if (form.spool.empty())
        return {};
    std::string cause;
    Spooled kept = writeMessage(std::string(form.spool), form.envelopeSender,
                                [&](MailStream& out) { writeMail(plan, out); }, cause);
    if (!kept)
        log_error("postern", "the mail is not kept in the spool: " + cause);
    return kept;
}

bool settle(const Spooled& kept, const std::optional<Refusal>& failed)
{
    if (!kept)
        return false;
    if (failed) {
        log_error("postern", failed->cause + "; kept in the spool as " + kept.name() + ", to be sent again");
        return true;
    }
    if (const std::string cause = spool::markSent(kept.folder(), kept.name()); !cause.empty())
        log_error("postern", "mailed, but not marked as sent in the spool: " + cause + "; it will be sent again");
    return false;
}

void keepAsJunk(const Settings& form, const Form& sent)
{
    if (form.spool.empty())
        return;
    std::string cause;
    try {
        const MailPlan plan = planMail(form, readReport(), sent.fields, sent.files);
        std::uint64_t size = 0;
        if (mailFits(plan, mailBound(sent.bytes), size))
            cause = writeJunk(std::string(form.spool), form, plan);
        else
            cause = "the mail would be " + std::to_string(size) + " bytes for a form of " +
                    std::to_string(sent.bytes) + " bytes";
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
    }
    if (!cause.empty())
        log_error("postern", "the form is not kept as junk: " + cause);
}

namespace spool {

bool list(const std::string& folder, std::vector<std::string>& names, std::string& cause)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        cause = failure("cannot read the folder " + folder);
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const bool read = errno == 0;
    if (!read)
        cause = failure("cannot read the folder " + folder);
    closedir(dir);
    return read;
}

std::vector<std::string> oldestFirst(const std::string& folder, std::vector<std::string> names)
{
    std::vector<std::pair<timespec, std::string>> dated;
    for (auto& name : names) {
        struct stat about {};
        if (stat(std::string(folder).append("/").append(name).c_str(), &about) == 0)
            dated.emplace_back(about.st_mtim, std::move(name));
    }
    std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec)
            return a.first.tv_sec < b.first.tv_sec;
        if (a.first.tv_nsec != b.first.tv_nsec)
            return a.first.tv_nsec < b.first.tv_nsec;
        return a.second < b.second;
    });
    names.clear();
    for (auto& message : dated)
        names.push_back(std::move(message.second));
    return names;
}

std::string markSent(const std::string& folder, const std::string& name)
{
    const std::string from = folder + "/new/" + name;
    const std::string to = folder + "/cur/" + name.substr(0, name.find(':')) + ":2,S";
    if (rename(from.c_str(), to.c_str()) != 0)
        return failure("cannot move " + from + " to " + to);
    // Kept --keep-days from its sending, not from its writing, which was
    // long before when the mailer was down. A message this cannot date is
    // pruned sooner: it was sent all the same.
    utimensat(AT_FDCWD, to.c_str(), nullptr, 0);
    return {};
}

std::size_t returnPath(std::string_view start, std::string& sender)
{
    if (start.substr(0, returnPathStart.size()) != returnPathStart)
        return 0;
    const std::size_t end = start.find(returnPathEnd);
    if (end == std::string_view::npos || start.substr(0, end).find('\n') != std::string_view::npos)
        return 0;
    sender = start.substr(returnPathStart.size(), end - returnPathStart.size());
    return end + returnPathEnd.size();
}

} // namespace spool
