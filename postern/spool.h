// The form's spool: a Maildir (tmp/, new/, cur/) that the mail is written
// into before the mailer starts, so that a mail the mailer fails with waits
// in new/ to be sent again (postern --resend) instead of being lost; a mail
// the mailer took goes to cur/ flagged S, sent. A form refused as a robot's
// is kept in the spool's Junk folder (.Junk/, as Maildir++ names it) and
// never mailed. Each message is the mail's bytes as the mailer gets them,
// after a Return-Path: line naming the envelope sender, as delivered mail
// has (no such line when the form leaves the sender to the mailer).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postern/answer.h"
#include "postern/message.h"
#include "postern/request.h"
#include "postern/settings.h"

// A message in a spool's new/, its file open and locked for as long as this
// object holds it, so that a --resend run leaves a mail whose mailer is
// still at work to the gateway that wrote it. Nothing held when it is false.
class Spooled {
public:
    Spooled() = default;
    Spooled(std::string folder, std::string name, int file);
    Spooled(Spooled&& other) noexcept;
    Spooled& operator=(Spooled&&) = delete;
    Spooled(const Spooled&) = delete;
    Spooled& operator=(const Spooled&) = delete;
    ~Spooled();

    explicit operator bool() const { return fd >= 0; }
    const std::string& folder() const { return in; }
    const std::string& name() const { return called; }

private:
    std::string in;
    std::string called;
    int fd = -1;
};

// Writes the mail into the form's spool, when it has one: into tmp/ under a
// name of its own, flushed to disk, renamed into new/, and new/ flushed.
// When the spool cannot be written, one log line, and nothing is held: the
// mail goes to the mailer as it would without a spool.
Spooled keepInSpool(const Settings& form, const MailPlan& plan);

// After the mailer: a mail it took is marked as sent; one it `failed` with
// is left in new/ and logged as kept, to be sent again. Answers whether the
// mail waits in the spool.
bool settle(const Spooled& kept, const std::optional<Refusal>& failed);

// Keeps a form refused as a robot's, as the mail it would have made, in
// the Junk folder of the form's spool, and removes the oldest junk past the
// form's --junk-max; nothing without a spool. Never mails it, never changes
// the answer: a failure is one log line.
void keepAsJunk(const Settings& form, const Form& sent);

// For --resend: the Maildir's parts, and a message's moves.
namespace spool {

inline constexpr std::string_view junkFolder = "/.Junk";

// The names in `folder`, but those beginning with a dot; false and why in
// `cause` when it cannot be read.
bool list(const std::string& folder, std::vector<std::string>& names, std::string& cause);

// The messages `names` of `folder`, oldest first (by the time they were
// last written, then by name); those gone meanwhile are left out.
std::vector<std::string> oldestFirst(const std::string& folder, std::vector<std::string> names);

// Moves the message `name` from new/ of the Maildir `folder` to cur/,
// flagged S (seen: sent), dated now. Answers why it cannot, or empty.
std::string markSent(const std::string& folder, const std::string& name);

// The envelope sender that a message's first line names, and the length of
// that line, which is not part of the mail; 0 when the message has none.
std::size_t returnPath(std::string_view start, std::string& sender);

} // namespace spool
