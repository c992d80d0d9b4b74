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
#include <new>
#include <optional>
#include <string>

#include "errorlog/errorlog.h"
#include "postern/answer.h"
#include "postern/contents.h"
#include "postern/mailer.h"
#include "postern/message.h"
#include "postern/options.h"
#include "postern/request.h"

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
    // 1. A clean start.
    startCleanly();

    // 2. The form's settings, from its wrapper's command line, and how this
    // request is answered.
    Settings form;
    const std::string badArguments = parseArguments(argc, argv, form);
    const Answering how = answering(form, hostname);
    Body body = openBody();
    if (!badArguments.empty())
        usage(how, body, badArguments);

    const char* step = "reading the form";
    try {
        // 3. The request: a form posted as a form posts.
        std::string boundary;
        if (const auto refused = checkRequest(form, boundary))
            return refuse(how, body, *refused);

        // 4. The form: its fields, and its files checked.
        Form sent;
        if (const auto refused = readForm(form, boundary, body, sent))
            return refuse(how, body, *refused);

        // 5. A robot's form gets the success page, so that it learns
        // nothing, and no mail; a person's leaves the empty trap field out.
        if (trapFilled(form, sent.fields)) {
            logRobot("trap field filled");
            writeSuccess(how);
            return 0;
        }
        dropTrapField(form, sent.fields);

        // 6. What the form must hold, and where it goes.
        if (const auto refused = checkContents(form, sent.fields))
            return refuse(how, body, *refused);

        // 7. The mail, counted: whatever refuses it does so before the
        // mailer starts, so that nothing is ever half sent.
        step = "composing the mail";
        const MailPlan plan = planMail(form, readReport(), sent.fields, sent.files);
        if (const auto refused = checkMailSize(plan, sent.bytes))
            return refuse(how, body, *refused);

        // 8. The mailer, handed the mail as it is written.
        if (const auto failed = sendMail(form, plan))
            return refuse(how, body, *failed);
    } catch (const std::bad_alloc&) {
        return refuse(how, body, {Fault::noMemory, std::string("out of memory while ") + step});
    }

    // 9. The success page.
    writeSuccess(how);
    return 0;
}
