// The mail message over hostile fields, from a form that declares its charset
// and from one that does not: whatever the names and values, the header
// block is the gateway's own lines, no line is longer than mail allows, the
// message read as a mail reader reads it is the fields' layout (the one of a
// declared mail: each CR LF written as a LF), it goes quoted-printable
// exactly when the layout's rules ask for it, in it only a field's first
// line starts at the left margin, and the bytes the mail counted before it
// was written are the bytes it wrote.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "postern/expected.h"
#include "postern/mailstream.h"
#include "postern/message.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every line of the form-values section that starts at the left margin
// follows an empty line: it starts a field. Lines end at a LF, or at a CR
// not followed by one.
void checkMargins(const std::string& text, std::size_t fields)
{
    const std::string title = "\nFILL-OUT FORM VALUES\n--------------------\n";
    const std::size_t values = text.find(title);
    check(values != std::string::npos);
    std::size_t starts = 0;
    for (std::size_t at = values + title.size(); at < text.size(); ++at) {
        const char before = text[at - 1];
        const bool lineStart = before == '\n' || (before == '\r' && text[at] != '\n');
        if (!lineStart || text[at] == ' ' || text[at] == '\n' || text[at] == '\r')
            continue;
        check(at == values + title.size() || (text[at - 1] == '\n' && text[at - 2] == '\n'));
        ++starts;
    }
    check(starts <= fields);
}

// The mail of these fields, from a form that declares `charset` (or none):
// what its plan counts is what it writes, through a stream whose buffer, of
// a size the input picks, fills and empties at every offset; and it is the
// layout, as it stands or quoted-printable.
void checkMail(const std::vector<FormEntry>& fields, const std::vector<Field>& views, std::size_t size,
               const std::string& charset)
{
    const bool declared = !charset.empty();
    Settings form;
    form.recipient = "forms@example.org";
    form.subject = "Subject";
    form.mailCharset = charset;
    const std::vector<Attachment> files;
    const MailPlan plan = planMail(form, readReport(), views, files);
    std::string message;
    std::vector<char> buffer(MailStream::leastRoom + size * 131 % 4000);
    MailStream out(buffer, [&](std::string_view bytes) {
        message += bytes;
        return 0;
    });
    writeMail(plan, out);
    check(mailSize(plan) == message.size());
    std::uint64_t counted = 0;
    // The bound holds the mail to its size, or to its size as 8 bits when
    // that is larger, whichever is found first.
    check(mailFits(plan, std::max<std::uint64_t>(message.size(), plan.leastSize), counted));
    check(!mailFits(plan, message.size() - 1, counted));
    check(longest_line(message) <= longestMailLine);
    const std::string plain = postern_message(laid_out(fields, declared), "forms@example.org", "Subject",
                                              declared ? quoted_printable_mime(charset, "8bit") : "");
    const std::string body = plain.substr(plain.find("\n\n") + 2);
    if (message == plain) {
        check(!goes_quoted_printable(body, declared));
        checkMargins(body, fields.size());
        return;
    }
    // Quoted-printable, when a rule asks for it: the gateway's headers with
    // the MIME lines, short lines, none beginning with "From ", and the same
    // text once decoded.
    check(goes_quoted_printable(body, declared));
    const bool eightBit = std::any_of(body.begin(), body.end(), [](char c) { return (c & 0x80) != 0; });
    const std::string named = declared ? charset : eightBit ? "unknown-8bit" : "us-ascii";
    std::string headers = postern_message("", "forms@example.org", "Subject", quoted_printable_mime(named));
    headers.resize(headers.find("\n\n") + 2);
    check(message.compare(0, headers.size(), headers) == 0);
    const std::string encoded = message.substr(headers.size());
    check(longest_line(encoded) <= 76);
    check(("\n" + encoded).find("\nFrom ") == std::string::npos);
    const std::string decoded = decoded_quoted_printable(encoded);
    check(decoded == lf_line_ends(body));
    checkMargins(decoded, fields.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fields as a decoded form would give them: split at 0x01 into fields and
    // at 0x02 into name and value; a NUL ends a text.
    std::vector<FormEntry> fields;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size() && fields.size() < 64) {
        std::size_t end = text.find('\x01', start);
        if (end == std::string::npos)
            end = text.size();
        std::string field = text.substr(start, end - start);
        field.resize(std::min(field.size(), field.find('\0')));
        const auto split = field.find('\x02');
        if (split == std::string::npos)
            fields.push_back({field, ""});
        else
            fields.push_back({field.substr(0, split), field.substr(split + 1)});
        start = end + 1;
    }

    std::vector<Field> views;
    for (const auto& field : fields)
        views.push_back({field.name, field.value});
    checkMail(fields, views, size, "");
    checkMail(fields, views, size, "UTF-8");
    return 0;
}

