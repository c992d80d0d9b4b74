// A stand-in for the host's mailer in the gateway's tests. It records its
// argument list, its environment, the descriptors it was started with and
// the disposition of SIGPIPE it inherited, and every byte it reads from
// standard input, into its working folder (the gateway's, which the test
// sets), and behaves as the file "mode" there says:
//   read:N       read everything, then exit with status N (the default, N = 0)
//   noread:N     exit with status N without reading
//   partial:K:N  read K bytes, then exit with status N
//   signal       read a little, then die by SIGKILL
//   chatter      print a line on standard output, then read everything, exit 0
//   slow         read everything in small pieces with pauses, exit 0
//   stay:S       exit 0 without reading, S milliseconds after closing stdin
//   hang         read everything, then sleep on, SIGTERM ignored
//   stall:MS     SIGTERM ignored: read once (up to 64 KiB), pause MS ms, read
//                on to the end of input and only then keep what it read as
//                the message, as a mailer sends what it has at the end
//   refuse:TEXT  read everything; exit 75 when it holds TEXT, else keep it
//                and the argument list as mail.PID and args.PID, exit 0
// Only tests use it; it trusts its folder.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string dir()
{
    return ".";
}

void recordEnvironment()
{
    std::FILE* f = std::fopen((dir() + "/environment").c_str(), "w");
    if (f == nullptr)
        std::exit(70);
    for (char** entry = environ; *entry != nullptr; ++entry)
        std::fprintf(f, "%s\n", *entry);
    std::fclose(f);
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

std::string modeFile()
{
    std::string mode = readFile(dir() + "/mode");
    return mode.empty() ? "read:0" : mode;
}

void recordArguments(int argc, char** argv)
{
    std::FILE* f = std::fopen((dir() + "/args").c_str(), "w");
    if (f == nullptr)
        std::exit(70);
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
}

// "descriptors: 0 1 2\nignored signals: none\nblocked signals: none\n"
// for a mailer started as a program expects to be.
void recordSetup()
{
    std::FILE* f = std::fopen((dir() + "/setup").c_str(), "w");
    if (f == nullptr)
        std::exit(70);
    const int own = fileno(f);
    std::fputs("descriptors:", f);
    for (int fd = 0; fd < 1024; ++fd)
        if (fd != own && fcntl(fd, F_GETFD) >= 0)
            std::fprintf(f, " %d", fd);
    std::string ignored;
    std::string blocked;
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored += " " + std::to_string(signal);
        if (sigismember(&mask, signal) == 1)
            blocked += " " + std::to_string(signal);
    }
    std::fprintf(f, "\nignored signals:%s\nblocked signals:%s\n", ignored.empty() ? " none" : ignored.c_str(),
                 blocked.empty() ? " none" : blocked.c_str());
    std::fclose(f);
}

void pause(long milliseconds)
{
    const timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// Copies up to `limit` bytes of standard input to the message file.
void readMessage(long limit, std::size_t piece, long pauseMs)
{
    std::FILE* f = std::fopen((dir() + "/message").c_str(), "w");
    if (f == nullptr)
        std::exit(70);
    char buf[65536];
    long total = 0;
    while (limit < 0 || total < limit) {
        std::size_t want = piece;
        if (limit >= 0 && static_cast<long>(want) > limit - total)
            want = static_cast<std::size_t>(limit - total);
        const ssize_t got = read(STDIN_FILENO, buf, want);
        if (got <= 0)
            break;
        std::fwrite(buf, 1, static_cast<std::size_t>(got), f);
        total += got;
        if (pauseMs > 0)
            pause(pauseMs);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    recordArguments(argc, argv);
    recordEnvironment();
    recordSetup();
    const std::string mode = modeFile();
    const auto after = [&](std::size_t at) { return std::atoi(mode.c_str() + at); };

    if (mode.rfind("read:", 0) == 0) {
        readMessage(-1, 65536, 0);
        return after(5);
    }
    if (mode.rfind("noread:", 0) == 0)
        return after(7);
    if (mode.rfind("partial:", 0) == 0) {
        const long bytes = std::atol(mode.c_str() + 8);
        const char* status = std::strchr(mode.c_str() + 8, ':');
        readMessage(bytes, 65536, 0);
        return status != nullptr ? std::atoi(status + 1) : 0;
    }
    if (mode == "signal") {
        readMessage(16, 16, 0);
        std::raise(SIGKILL);
    }
    if (mode == "chatter") {
        std::fputs("mailer chatter on standard output\n", stdout);
        std::fflush(stdout);
        readMessage(-1, 65536, 0);
        return 0;
    }
    if (mode == "slow") {
        readMessage(-1, 512, 2);
        return 0;
    }
    if (mode == "hang") {
        std::signal(SIGTERM, SIG_IGN);
        readMessage(-1, 65536, 0);
        for (;;)
            pause(1000);
    }
    if (mode.rfind("stall:", 0) == 0) {
        std::signal(SIGTERM, SIG_IGN);
        std::string message;
        char buf[65536];
        for (ssize_t got = 0; (got = read(STDIN_FILENO, buf, sizeof buf)) > 0;) {
            if (message.empty())
                pause(after(6));
            message.append(buf, static_cast<std::size_t>(got));
        }
        std::ofstream(dir() + "/message", std::ios::binary) << message;
        return 0;
    }
    if (mode.rfind("refuse:", 0) == 0) {
        readMessage(-1, 65536, 0);
        const std::string message = readFile(dir() + "/message");
        if (message.find(mode.substr(7)) != std::string::npos)
            return 75;
        const std::string pid = std::to_string(getpid());
        std::rename((dir() + "/message").c_str(), (dir() + "/mail." + pid).c_str());
        std::rename((dir() + "/args").c_str(), (dir() + "/args." + pid).c_str());
        return 0;
    }
    if (mode.rfind("stay:", 0) == 0) {
        close(STDIN_FILENO);
        pause(after(5));
        return 0;
    }
    return 64;
}
