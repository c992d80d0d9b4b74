// The host's mailer: started on a pipe with an environment of its own and
// nothing else of the gateway's, handed the mail as it is written, stopped
// at its deadline, and waited for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "postern/answer.h"
#include "postern/mailstream.h"

// How the mailer runs: its path, the envelope sender it is given with -f
// (none when empty), and the seconds it may take.
struct MailerCommand {
    std::string path;
    std::string_view envelopeSender;
    unsigned timeout;
};

// Starts the mailer as "sendmail -t -oi [-f sender]", hands it what `write`
// writes into the stream on its standard input, and waits for it to end, no
// longer than its deadline. Answers why it failed, or nothing when the whole
// mail was handed over and the mailer exited with status 0.
std::optional<Refusal> runMailer(const MailerCommand& command, const std::function<void(MailStream&)>& write);
