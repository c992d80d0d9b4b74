// postern: the mail-form gateway. Takes a form posted to it, mails its
// fields with a report on the visitor and the server through the host's
// sendmail-compatible mailer to the recipient named on its command line, and
// answers with a success page or an error page. Every error page also leaves
// one line in the web server's error log.
//
// Usage (from a wrapper in the web server's cgi-bin):
//   postern [--option=value ...] [-s subject] recipient
// The options set the form's own settings over the site's compiled-in
// defaults (settings.def).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include "errorlog/errorlog.h"
#include "postern/answer.h"
#include "postern/challenge.h"
#include "postern/contents.h"
#include "postern/mailer.h"
#include "postern/message.h"
#include "postern/options.h"
#include "postern/request.h"
#include "postern/resend.h"
#include "postern/spool.h"

namespace {

char hostname[128];

// Whatever started the gateway may hand it an ignored SIGCHLD, which would
// make the mailer's status impossible to collect, or a closed standard
// descriptor, which the pipe to the mailer would take, so that the mailer's
// output would land in the page. Each is put right before anything else;
// when a descriptor cannot be, the gateway stops there, having read
// nothing.
void startCleanly()
{
    std::signal(SIGCHLD, SIG_DFL);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
            open("/dev/null", O_RDWR) != fd) {  // takes the lowest free descriptor: this one
            const std::string cause = std::string("cannot open /dev/null on the closed descriptor ") +
                                      std::to_string(fd) + ": " + std::strerror(errno);
            log_error("postern", cause);  // lost when it is standard error that is closed
            _exit(1);
        }
    if (gethostname(hostname, sizeof hostname) != 0)
        hostname[0] = '\0';
    hostname[sizeof hostname - 1] = '\0';
}

// Answers a refusal or a failure: its log line, the rest of the body read,
// its page or JSON; the exit status.
int refuse(const Answering& how, Body& body, const Refusal& refusal)
{
    logRefusal(refusal);
    dropRest(body);
    writeRefusal(how, refusal);
    return 1;
}

// The bad-arguments answer: the command line that the server side wrote is
// wrong, or cannot be trusted.
[[noreturn]] void usage(const Answering& how, Body& body, const std::string& cause)
{
    std::exit(refuse(how, body, {Fault::badArguments, "bad arguments: " + cause}));
}

// Whether the mail stays within the bound of a form of `formBytes`.
std::optional<Refusal> checkMailSize(const MailPlan& plan, std::uint64_t formBytes)
{
    std::uint64_t size = 0;
    if (mailFits(plan, mailBound(formBytes), size))
        return std::nullopt;
    return Refusal{Fault::mailTooLarge, "the mail would be " + std::to_string(size) + " bytes for a form of " +
                                            std::to_string(formBytes) + " bytes; not mailed"};
}

// Hands the mail to the mailer as it is written.
std::optional<Refusal> sendMail(const Settings& form, const MailPlan& plan)
{
    return runMailer({std::string(form.mailer), form.envelopeSender, form.mailerTimeout},
                     [&](MailStream& out) { writeMail(plan, out); });
}

} // namespace

int main(int argc, char** argv)
{
    // 1. A clean start. A run over the forms' spools (postern --resend
    // DIR...), which no web server starts, goes its own way.
    startCleanly();
    if (resendAsked(argc, argv))
        return resend(argc, argv);

    // 2. The form's settings, from its wrapper's command line, how this
    // request is answered, and the key of the form's challenge, if it has
    // one.
    Settings form;
    const std::string badArguments = parseArguments(argc, argv, form);
    const Answering how = answering(form, hostname);
    Body body = openBody();
    if (!badArguments.empty())
        usage(how, body, badArguments);
    ChallengeKey key;
    if (const std::string badKey = loadChallengeKey(form, key); !badKey.empty())
        usage(how, body, badKey);

    const char* step = "reading the form";
    bool queued = false;
    try {
        // 3. A form with a challenge gives its page a fresh one for a GET.
        if (challengeAsked(form)) {
            std::string challenge;
            if (const auto failed = makeChallenge(form, key, std::time(nullptr), challenge))
                return refuse(how, body, *failed);
            writeChallenge(how, challenge);
            return 0;
        }

        // 4. The request: a form posted as a form posts.
        std::string boundary;
        if (const auto refused = checkRequest(form, boundary))
            return refuse(how, body, *refused);

        // 5. The form: its fields, and its files checked.
        Form sent;
        if (const auto refused = readForm(form, boundary, body, sent))
            return refuse(how, body, *refused);

        // 6. A robot's form gets the success page, so that it learns
        // nothing, and no mail (the form's spool keeps it as junk); a
        // person's leaves the empty trap field out.
        if (trapFilled(form, sent.fields)) {
            logRobot("trap field filled");
            keepAsJunk(form, sent);
            writeSuccess(how);
            return 0;
        }
        dropTrapField(form, sent.fields);

        // 7. A form with a challenge carries it solved, signed with its key,
        // live and not used before; it is then recorded as used, and left
        // out of the mail. A form refused for it is a robot's, which the
        // form's spool keeps as junk.
        if (const auto refused = checkChallenge(form, key, sent.fields)) {
            if (refused->fault == Fault::challenge)
                keepAsJunk(form, sent);
            return refuse(how, body, *refused);
        }

        // 8. What the form must hold, and where it goes.
        if (const auto refused = checkContents(form, sent.fields))
            return refuse(how, body, *refused);

        // 9. The mail, counted: whatever refuses it does so before the
        // mailer starts, so that nothing is ever half sent.
        step = "composing the mail";
        const MailPlan plan = planMail(form, readReport(), sent.fields, sent.files);
        if (const auto refused = checkMailSize(plan, sent.bytes))
            return refuse(how, body, *refused);

        // 10. The mailer, handed the mail as it is written; first the form's
        // spool, when it has one, which keeps a mail the mailer fails with
        // to be sent again: the form is on its way all the same. A
        // URL-encoded form that ended early has always been mailed as it
        // was read; the log says so.
        const Spooled kept = keepInSpool(form, plan);
        const auto failed = sendMail(form, plan);
        if (failed && !kept)
            return refuse(how, body, *failed);
        queued = settle(kept, failed);
        if (sent.promised > 0)
            logCutShort(sent.bytes, sent.promised);
    } catch (const std::bad_alloc&) {
        return refuse(how, body, {Fault::noMemory, std::string("out of memory while ") + step});
    }

    // 11. The success page.
    writeSuccess(how, queued);
    return 0;
}
