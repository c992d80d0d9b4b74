#include "postern/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The most entries one record removes: each record adds one, so expired
// minutes still go, a little at each request, however many a minute held.
constexpr int mostRemoved = 1024;

// A descriptor closed when it goes.
struct Fd {
    int fd;
    explicit Fd(int opened) : fd(opened) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The minute of a folder's name (digits alone, as this registry names
// them), or -1 for any other name.
std::int64_t minuteOf(const char* name)
{
    if (*name == '\0' || std::strlen(name) > 18)
        return -1;
    std::int64_t minute = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        minute = minute * 10 + (*c - '0');
    }
    return minute;
}

// The listing of the folder open on `fd`, which it then owns; nullptr when
// there is none, `fd` closed.
DIR* listing(int fd)
{
    if (fd < 0)
        return nullptr;
    DIR* folder = fdopendir(fd);
    if (folder == nullptr)
        close(fd);
    return folder;
}

// Removes up to `budget` entries of the expired minute `name`, and the
// folder itself once it is empty.
void removeMinute(int registry, const char* name, int& budget)
{
    DIR* minute = listing(openat(registry, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (minute == nullptr)
        return;
    bool all = true;
    while (const dirent* entry = readdir(minute)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (budget == 0) {
            all = false;
            break;
        }
        --budget;
        unlinkat(dirfd(minute), entry->d_name, 0);
    }
    closedir(minute);
    if (all)
        unlinkat(registry, name, AT_REMOVEDIR);  // one another process records into fails, and stays for later
}

// Removes the folders of minutes whose challenges have all expired by `now`.
void removeExpired(int registry, std::int64_t now)
{
    DIR* folder = listing(fcntl(registry, F_DUPFD_CLOEXEC, 0));
    if (folder == nullptr)
        return;
    std::vector<std::string> expired;
    while (const dirent* entry = readdir(folder)) {
        const std::int64_t minute = minuteOf(entry->d_name);
        if (minute >= 0 && minute < now / 60)
            expired.emplace_back(entry->d_name);
    }
    closedir(folder);
    int budget = mostRemoved;
    for (const auto& name : expired)
        if (budget > 0)
            removeMinute(registry, name.c_str(), budget);
}

} // namespace

Recorded recordChallenge(std::string_view folder, std::string_view signature, std::int64_t expiresAt,
                         std::int64_t now, std::string& why)
{
    const auto failed = [&](const char* what) {
        why = std::string(what) + ": " + std::strerror(errno);
        return Recorded::failed;
    };
    const Fd registry(open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (registry.fd < 0)
        return failed("cannot open the folder");
    removeExpired(registry.fd, now);
    const std::string minute = std::to_string(expiresAt / 60);
    // Another request, a second later by its clock, may remove the minute's
    // folder as expired between its making and the entry's: it is made
    // again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (mkdirat(registry.fd, minute.c_str(), 0700) != 0 && errno != EEXIST)
            return failed("cannot make a folder in it");
        const Fd inMinute(openat(registry.fd, minute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inMinute.fd < 0 && errno == ENOENT)
            continue;
        if (inMinute.fd < 0)
            return failed("cannot open a folder in it");
        const Fd entry(openat(inMinute.fd, std::string(signature).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (entry.fd >= 0)
            return Recorded::fresh;
        if (errno == EEXIST)
            return Recorded::used;
        if (errno != ENOENT)
            return failed("cannot make an entry in it");
    }
    errno = ENOENT;
    return failed("cannot make an entry in it");
}
