// The mail that postern hands to the mailer for one form submission: the
// header block the mailer takes its recipients from, a report on the visitor
// and the server, and every field of the form. It is counted before it is
// written: everything that decides its bytes (its size against its bound,
// 8 bits or quoted-printable, the boundary no line begins with) is found
// first, so that nothing is refused once the mailer has started; then it is
// written in one pass straight where it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "postern/attachments.h"
#include "postern/mailstream.h"
#include "postern/settings.h"

// The gateway's version and date, as stored keyword strings.
extern const char revisionLevel[];
extern const char revisionDate[];

// Shown in place of an environment variable that is not set.
extern const char* const unknown;

// The longest line Internet mail may carry, in octets without its line end:
// relays refuse or rewrite longer ones.
inline constexpr std::size_t longestMailLine = 998;

// The largest message a form of `bodyBytes` bytes may make: the value column's
// indent after every line break makes a message grow with a name's length
// times the line breaks under it, so without a bound a body of a few
// kilobytes could make gigabytes of mail.
inline constexpr std::uint64_t mailBoundPerByte = 16;
inline constexpr std::uint64_t mailBoundExtra = 1 << 20;
constexpr std::uint64_t mailBound(std::uint64_t bodyBytes)
{
    return mailBoundPerByte * bodyBytes + mailBoundExtra;
}

// A field as the mail shows it, its name and value where the form reader
// left them; a file's field shows the file's name and size.
struct Field {
    std::string_view name;
    std::string_view value;
    const Attachment* file = nullptr;
};

// What the report shows of the visitor and the server: the nine variables'
// values, or `unknown`, in the report's order.
struct Report {
    const char* values[9];
};
Report readReport();

// Writes `count` spaces to `out`.
void printSpaces(MailStream& out, std::size_t count);

// Why the recipient or the subject cannot stand in the mail's header lines
// (a line of more than longestMailLine octets), for the error log; empty when
// both fit.
std::string headerTooLong(const Settings& settings);

// The mail of one form, counted. Values of a repeated neighbouring name and
// every line after a line break (LF, CR LF, or a CR alone) in a name or a
// value are indented to the value column, so that only the gateway's own
// lines start at the left margin. A text that holds a line longer than
// longestMailLine, or a CR alone, goes as quoted-printable, which every
// relay carries unchanged and every reader decodes to the same text. A mail
// that declares its charset writes each CR LF of a name or a value as a LF,
// the mail's own line end, and goes as quoted-printable also when a line of
// its text would begin with "From ". Replies go to the recipient, or, when
// the form names a reply field, to the one plain address the visitor typed
// into it. With files, the mail is multipart/mixed: the text as it would go
// alone, then each file in base64.
// It refers to the fields and the files it was planned from.
struct MailPlan {
    const std::vector<Field>* fields = nullptr;
    const std::vector<Attachment>* files = nullptr;
    Report report{};
    std::uint64_t laidOut = 0;    // the text's bytes as laid out
    bool oneLineEnd = false;      // each CR LF of the text written as a LF
    bool quotedPrintable = false;
    std::string head;             // the header block and the empty line after it
    std::string textHead;         // with files: the text part's header lines and its empty line
    std::string boundary;         // with files
    std::vector<std::string> fileHeads;  // with files: each file part's header lines and empty line
    std::uint64_t leastSize = 0;  // the mail's size were its text to go as 8 bits
};
MailPlan planMail(const Settings& settings, const Report& report, const std::vector<Field>& fields,
                  const std::vector<Attachment>& files);

// Whether the mail fits in `limit` bytes; when it does not, `size` is its
// size (counted as 8 bits when that is already too large). A mail that
// fits may not have been counted whole: mailSize counts it.
bool mailFits(const MailPlan& plan, std::uint64_t limit, std::uint64_t& size);

// The mail's size, every byte counted as writeMail writes it.
std::uint64_t mailSize(const MailPlan& plan);

// Writes the mail into `out`, and hands over the rest of its buffer.
void writeMail(const MailPlan& plan, MailStream& out);
