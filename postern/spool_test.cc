// The form's spool, as a web server runs the gateway and as the
// administrator's timer runs --resend, against the test mailer: where each
// mail lands (cur/ flagged S once mailed, new/ while the mailer fails,
// .Junk/ for a robot's form), what the visitor is answered, what the log
// says, and that --resend sends each waiting mail once, keeps what fails
// and removes what is old.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "postern/expected.h"
#include "testsupport/request_table.h"

namespace {

const std::string mailer = TESTMAILER_PATH;
const std::string sender = "bounces@example.org";
const std::string returnPath = "Return-Path: <" + sender + ">\n";

// The files in `folder`, sorted; none when it does not exist.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (!file_exists(folder))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one file in `folder`, or a failure.
std::string onlyFile(const std::string& folder)
{
    const auto names = filesIn(folder);
    EXPECT_EQ(names.size(), 1U) << folder;
    return names.empty() ? "" : names[0];
}

// Sets the time `path` was last written to `seconds` ago.
void age(const std::string& path, time_t seconds)
{
    const timespec then{std::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A form posted to the gateway with the options `options` and the
// recipient, the test mailer in `mode` recording into `mailbox`.
Outcome post(std::vector<std::string> options, const std::string& body, const TempDir& mailbox,
             const std::string& mode, Env extra = {})
{
    options.emplace_back("forms@example.org");
    Env env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
               {"CONTENT_LENGTH", std::to_string(body.size())}};
    env.insert(env.end(), extra.begin(), extra.end());
    Request request{options, env, body};
    use_mailbox(request, mailbox, mode);
    return run_program(POSTERN_PATH, request);
}

// postern --resend run as a timer runs it, with `args` after --resend.
Outcome resend(const std::vector<std::string>& args, const TempDir& mailbox, const std::string& mode)
{
    std::vector<std::string> all = {"--resend"};
    all.insert(all.end(), args.begin(), args.end());
    Request request{all, {}, ""};
    use_mailbox(request, mailbox, mode);
    return run_program(POSTERN_PATH, request);
}

// Where a form's mail ends up in its spool.
enum class Lands { sent, waiting, nowhere, junk };

struct Row {
    const char* what;
    std::vector<std::string> options;  // beside --spool
    std::string body;
    std::string mode;       // the test mailer's
    bool spoolWritable;
    std::string page;
    int status;
    std::string log;        // "NAME" stands for the message's name, "SPOOL" for the spool
    Lands lands;
    std::string values;     // the mail's form values
};

const std::string withSender = "--envelope-sender=" + sender;
const std::string exited75 = "postern: mailer " + mailer + " exited with status 75";
const std::string notKept = "postern: the mail is not kept in the spool: cannot make the folder SPOOL: Not a directory\n";

const Row rows[] = {
    {"mailed goes to cur flagged S", {withSender}, "a=1", "read:0", true, postern_success(), 0, "", Lands::sent,
     "a: 1\n\n"},
    {"mailed without an envelope sender has no Return-Path line", {}, "a=1", "read:0", true, postern_success(), 0,
     "", Lands::sent, "a: 1\n\n"},
    {"the mailer fails and the mail waits in new with the success page", {withSender}, "a=1", "read:75", true,
     postern_success(), 0, exited75 + "; kept in the spool as NAME, to be sent again\n", Lands::waiting, "a: 1\n\n"},
    {"the mailer fails and a script is told 202 queued", {withSender, "--json", "--thanks-url=/thanks.html"}, "a=1",
     "read:75", true, postern_json("202 Accepted", "{\"ok\":true,\"queued\":true,\"next\":\"/thanks.html\"}"), 0,
     exited75 + "; kept in the spool as NAME, to be sent again\n", Lands::waiting, "a: 1\n\n"},
    {"the spool cannot be written and the form is mailed as without it", {withSender}, "a=1", "read:0", false,
     postern_success(), 0, notKept, Lands::nowhere, "a: 1\n\n"},
    {"the spool cannot be written and the mailer fails the error page", {withSender}, "a=1", "read:75", false,
     postern_error(mailer_failed), 1, notKept + exited75 + "\n", Lands::nowhere, "a: 1\n\n"},
    {"a filled trap field is kept as junk and not mailed", {withSender, "--trap-field=website"},
     "a=1&website=spam.example", "read:0", true, postern_success(), 0,
     "postern: trap field filled; not mailed (remote address unknown)\n", Lands::junk,
     "a: 1\n\nwebsite: spam.example\n\n"},
    {"a form refused for its challenge is kept as junk and not mailed",
     {withSender, "--challenge-key=" CHALLENGE_KEY_PATH, "--challenge-registry=/nonexistent"}, "a=1", "read:0", true,
     postern_error("<P>This form could not be checked as sent by a person: no solved challenge came with it.</P>\n"), 1,
     "postern: challenge refused: no solved challenge came with it; not mailed (remote address unknown)\n",
     Lands::junk, "a: 1\n\n"},
};

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class SpoolStates : public testing::TestWithParam<Row> {};

TEST_P(SpoolStates, WhereTheMailLands)
{
    const Row& row = GetParam();
    const TempDir mailbox;
    const TempDir site;
    std::string spool = site / "contact";
    if (!row.spoolWritable) {
        writeFile(site / "file", "");
        spool = site / "file/contact";
    }
    std::vector<std::string> options = row.options;
    options.insert(options.begin(), "--spool=" + spool);
    std::vector<std::pair<std::string, std::string>> accept;
    if (std::find(options.begin(), options.end(), "--json") != options.end())
        accept.emplace_back("HTTP_ACCEPT", "application/json");
    const Outcome r = post(options, row.body, mailbox, row.mode, accept);
    EXPECT_EQ(r.out, row.page);
    EXPECT_EQ(r.status, row.status);

    const bool withSenderOption = std::find(options.begin(), options.end(), withSender) != options.end();
    const std::string mail = postern_message(row.values);
    const std::string spooled = (withSenderOption ? returnPath : "") + mail;
    std::string name;
    EXPECT_EQ(filesIn(spool + "/tmp").size(), 0U);
    switch (row.lands) {
    case Lands::sent:
        name = onlyFile(spool + "/cur");
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]+\\.M[0-9]+P[0-9]+\\..+:2,S"))) << name;
        EXPECT_EQ(read_file(spool + "/cur/" + name), spooled);
        EXPECT_EQ(filesIn(spool + "/new").size(), 0U);
        for (const char* part : {"", "/tmp", "/new", "/cur"}) {
            struct stat about {};
            ASSERT_EQ(stat((spool + part).c_str(), &about), 0);
            EXPECT_EQ(about.st_mode & 07777, 0700U) << part;
        }
        break;
    case Lands::waiting:
        name = onlyFile(spool + "/new");
        EXPECT_EQ(read_file(spool + "/new/" + name), spooled);
        EXPECT_EQ(filesIn(spool + "/cur").size(), 0U);
        break;
    case Lands::nowhere:
        EXPECT_FALSE(file_exists(spool));
        break;
    case Lands::junk:
        name = onlyFile(spool + "/.Junk/new");
        EXPECT_EQ(read_file(spool + "/.Junk/new/" + name), spooled);
        EXPECT_TRUE(file_exists(spool + "/.Junk/maildirfolder"));
        EXPECT_EQ(filesIn(spool + "/new").size() + filesIn(spool + "/cur").size(), 0U);
        break;
    }
    EXPECT_EQ(r.err, replaced(replaced(row.log, "NAME", name), "SPOOL", spool));
    // The mailer got the mail without the Return-Path line, and the sender
    // with -f; a robot's form never reaches it.
    EXPECT_EQ(file_exists(mailbox / "message"), row.lands != Lands::junk);
    if (row.lands != Lands::junk) {
        EXPECT_EQ(read_file(mailbox / "message"), mail);
        EXPECT_EQ(read_file(mailbox / "args"), withSenderOption ? "sendmail\n-t\n-oi\n-f\n" + sender + "\n"
                                                                : "sendmail\n-t\n-oi\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SpoolStates, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& row) { return test_name(row.param.what); });

// A flood of robots cannot fill the disk: past --junk-max the oldest junk
// goes, in new/ and cur/ alike.
TEST(Junk, KeepsTheNewestUpToItsMost)
{
    const TempDir mailbox;
    const TempDir site;
    const std::string spool = site / "contact";
    const std::string junk = spool + "/.Junk";
    ASSERT_EQ(post({"--spool=" + spool, "--trap-field=website"}, "website=1", mailbox, "").status, 0);
    const std::string first = onlyFile(junk + "/new");
    // Four older messages, one of them read (in cur/): 4, 3, 2 and 1 days old.
    const std::vector<std::string> older = {"new/old4", "cur/old3:2,S", "new/old2", "new/old1"};
    for (std::size_t i = 0; i < older.size(); ++i) {
        writeFile(junk + "/" + older[i], "x");
        age(junk + "/" + older[i], static_cast<time_t>(4 - i) * 86400);
    }
    const Outcome r = post({"--spool=" + spool, "--trap-field=website", "--junk-max=3"}, "website=2", mailbox, "");
    EXPECT_EQ(r.out, postern_success());
    EXPECT_EQ(r.err, "postern: trap field filled; not mailed (remote address unknown)\n");
    EXPECT_EQ(filesIn(junk + "/cur").size(), 0U);
    auto left = filesIn(junk + "/new");
    ASSERT_EQ(left.size(), 3U);
    EXPECT_EQ(left[2], "old1");
    EXPECT_EQ(left[0], first);
    EXPECT_NE(read_file(junk + "/new/" + left[1]).find("website: 2"), std::string::npos);
    EXPECT_FALSE(file_exists(mailbox / "message"));
}

// Messages left in new/ by a failing mailer, as the gateway wrote them.
struct Waiting {
    TempDir site;
    std::string spool = site / "contact";
    std::vector<std::string> names;  // in the order written

    // Posts a form holding `token`, its mailer failing; the message waits
    // `seconds` old.
    std::string add(const std::string& token, time_t seconds, bool withSenderOption = true)
    {
        const TempDir mailbox;
        std::vector<std::string> options = {"--spool=" + spool};
        if (withSenderOption)
            options.push_back(withSender);
        EXPECT_EQ(post(options, "token=" + token, mailbox, "read:75").status, 0);
        auto now = filesIn(spool + "/new");
        for (const auto& name : names)
            now.erase(std::remove(now.begin(), now.end(), name), now.end());
        EXPECT_EQ(now.size(), 1U);
        names.push_back(now.at(0));
        age(spool + "/new/" + now[0], seconds);
        return now[0];
    }
};

// What the test mailer took in `mode` refuse:, by its pid: the mail and
// its argument list.
std::vector<std::pair<std::string, std::string>> mailsTaken(const TempDir& mailbox)
{
    std::vector<std::pair<std::string, std::string>> taken;
    for (const auto& name : filesIn(mailbox.path()))
        if (name.rfind("mail.", 0) == 0)
            taken.emplace_back(read_file(mailbox / name), read_file(mailbox / ("args." + name.substr(5))));
    return taken;
}

TEST(Resend, SendsWhatWaitsOnceAndKeepsWhatFails)
{
    Waiting spool;
    const std::string a = spool.add("alpha", 120);
    const std::string b = spool.add("bravo", 120);
    const std::string c = spool.add("charlie", 10);  // may still be with its gateway
    const std::string d = spool.add("delta", 120, false);
    const std::string waitingD = read_file(spool.spool + "/new/" + d);

    const TempDir mailbox;
    const Outcome r = resend({spool.spool}, mailbox, "refuse:token: bravo");
    EXPECT_EQ(r.err, "postern: mailer " + mailer + " exited with status 75; " + b + " stays in " + spool.spool +
                         "/new, to be sent again\npostern: 2 sent, 2 still waiting, 0 removed\n");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> waiting = {b, c};
    std::vector<std::string> sent = {a + ":2,S", d + ":2,S"};
    std::sort(waiting.begin(), waiting.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(filesIn(spool.spool + "/new"), waiting);
    EXPECT_EQ(filesIn(spool.spool + "/cur"), sent);
    auto taken = mailsTaken(mailbox);
    std::sort(taken.begin(), taken.end());
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_EQ(taken[0].first, postern_message("token: alpha\n\n"));
    EXPECT_EQ(taken[0].second, "sendmail\n-t\n-oi\n-f\n" + sender + "\n");
    EXPECT_EQ(taken[1].first, postern_message("token: delta\n\n"));
    EXPECT_EQ(taken[1].second, "sendmail\n-t\n-oi\n");
    EXPECT_EQ(read_file(spool.spool + "/cur/" + d + ":2,S"), waitingD);

    // A second run has nothing more to send while the mailer still refuses.
    const TempDir again;
    const Outcome second = resend({spool.spool}, again, "refuse:token: bravo");
    EXPECT_EQ(mailsTaken(again).size(), 0U);
    EXPECT_EQ(second.err.substr(second.err.find('\n') + 1), "postern: 0 sent, 2 still waiting, 0 removed\n");
}

TEST(Resend, RemovesWhatIsOlderThanItsDays)
{
    Waiting spool;
    spool.add("waits", 40 * 86400);  // never removed: it has not been sent
    const std::string junk = spool.spool + "/.Junk";
    for (const char* part : {"/new", "/cur", "/tmp"})
        std::filesystem::create_directories(junk + part);
    const struct {
        std::string path;
        time_t seconds;
        bool removed;
    } files[] = {
        {spool.spool + "/cur/old:2,S", 8 * 86400, true},
        {spool.spool + "/cur/young:2,S", 6 * 86400, false},
        {junk + "/new/old", 8 * 86400, true},
        {junk + "/cur/old:2,S", 8 * 86400, true},
        {junk + "/new/young", 6 * 86400, false},
        {spool.spool + "/tmp/abandoned", 37 * 3600, true},
        {spool.spool + "/tmp/writing", 3600, false},
    };
    for (const auto& file : files) {
        writeFile(file.path, "x");
        age(file.path, file.seconds);
    }
    const TempDir mailbox;
    const Outcome r = resend({"--keep-days=7", spool.spool}, mailbox, "read:75");
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "postern: 0 sent, 1 still waiting, 4 removed\n");
    for (const auto& file : files)
        EXPECT_NE(file_exists(file.path), file.removed) << file.path;
    EXPECT_EQ(filesIn(spool.spool + "/new").size(), 1U);

    // Sent at last, forty days after it was written: kept its days from now.
    const TempDir later;
    const Outcome sent = resend({"--keep-days=7", spool.spool}, later, "read:0");
    EXPECT_EQ(sent.err, "postern: 1 sent, 0 still waiting, 0 removed\n");
    EXPECT_EQ(filesIn(spool.spool + "/cur").size(), 2U);
}

// Holds a lock on `path` as another process would: another run on the
// spool's folder, or a gateway whose mailer is at work on its message.
struct Locked {
    int fd;
    explicit Locked(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { close(fd); }
};

TEST(Resend, LeavesALockedSpoolAndALockedMessageAlone)
{
    Waiting spool;
    const std::string a = spool.add("alpha", 120);
    const TempDir mailbox;
    {
        const Locked run(spool.spool);
        const Outcome r = resend({spool.spool}, mailbox, "refuse:");
        EXPECT_EQ(r.err, "postern: the spool " + spool.spool +
                             " is being gone through by another run; left to it\n"
                             "postern: 0 sent, 0 still waiting, 0 removed\n");
        EXPECT_EQ(r.status, 0);
    }
    {
        const Locked gateway(spool.spool + "/new/" + a);
        const Outcome r = resend({spool.spool}, mailbox, "refuse:");
        EXPECT_EQ(r.err, "postern: 0 sent, 1 still waiting, 0 removed\n");
    }
    EXPECT_EQ(mailsTaken(mailbox).size(), 0U);
    EXPECT_EQ(filesIn(spool.spool + "/new"), std::vector<std::string>{a});
}

} // namespace
