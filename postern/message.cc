#include "postern/message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formdecode/byte_finder.h"
#include "postern/mime.h"

const char revisionLevel[] = "$Revision: 1.1 $";
const char revisionDate[] = "$Date: 1994/12/22 18:59:32 $";
const char* const unknown = "(unknown)";

namespace {

// The text of a keyword string between its "$Keyword: " and its " $".
std::string_view keywordValue(std::string_view keyword, std::size_t prefix)
{
    return keyword.substr(prefix, keyword.size() - prefix - 2);
}

// The report's lines: a label and the environment variable it shows, in
// two sections, in the order of Report's values.
struct ReportLine {
    const char* label;
    const char* variable;
};
constexpr ReportLine reportLines[] = {
    {"Remote host name:      ", "REMOTE_HOST"},
    {"Remote host address:   ", "REMOTE_ADDR"},
    {"Remote user's browser: ", "HTTP_USER_AGENT"},
    {"Server host name:      ", "SERVER_NAME"},
    {"Server host port:      ", "SERVER_PORT"},
    {"Server software:       ", "SERVER_SOFTWARE"},
    {"Server protocol:       ", "SERVER_PROTOCOL"},
    {"Gateway interface:     ", "GATEWAY_INTERFACE"},
    {"CGI script name:       ", "SCRIPT_NAME"},
};
constexpr std::size_t visitorLines = 3;
static_assert(std::size(reportLines) == std::size(Report{}.values));

bool hasEightBit(std::string_view text)
{
    unsigned char any = 0;
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return (any & 0x80) != 0;
}

// The subject goes into its header line as it stands, unless the form names
// the character set of its pages and the subject holds bytes beyond ASCII:
// then it goes as encoded words in that set, which readers show as letters.
bool subjectEncoded(const Settings& settings)
{
    return !settings.mailCharset.empty() && hasEightBit(settings.subject);
}

// Where replies go: the address the visitor typed into the form's reply
// field, the first field of that name, when it is one plain address; else
// the recipient.
std::string_view replyAddress(const Settings& settings, const std::vector<Field>& fields)
{
    if (settings.replyToField.empty())
        return settings.recipient;
    for (const auto& field : fields)
        if (field.name == settings.replyToField)
            return field.file == nullptr && setting::isPlainAddress(field.value) ? field.value : settings.recipient;
    return settings.recipient;
}

// The layout goes into one of these: counted, written as it is, or written
// as quoted-printable (into a stream, or only counted). Each takes text
// without line breaks, runs of spaces, and line ends: a LF, a CR LF, or a
// CR alone.

// Counts the layout's bytes, and notes what decides how it is written: a
// line longer than Internet mail allows (counted without its LF or CR LF),
// which relays refuse or break, or a CR alone, which relays drop, replace or
// take for a line end; in a mail that declares its charset, a line that
// begins with "From ", which a mailbox file would mark with ">" or split a
// message at; and, for a mail with files, the lines that begin as a boundary
// would.
struct LayoutCount {
    // The count cannot wrap round, on 32-bit builds too. Copied bytes are
    // bytes of texts in memory, far fewer than 2^62 together; only the
    // indents, one after every line break, are not, and with them the count
    // stops at `beyond`, which no bound comes near.
    static constexpr std::uint64_t beyond = std::uint64_t{1} << 62;

    LayoutCount(bool boundaries, bool fromLines)
        : notesBoundaries(boundaries), notesFrom(fromLines),
          headRoom(boundaries ? sizeof head : fromLines ? fromStart.size() : 0)
    {
    }

    void put(const char* text, std::size_t count)
    {
        bytes += count;
        line += count;
        noteHead(text, count);
    }
    void put(std::string_view text) { put(text.data(), text.size()); }
    void spaces(std::size_t count)
    {
        bytes = std::min(bytes + count, beyond);
        line = std::min(line + count, beyond);
        if (headCount < headRoom) {
            const std::size_t room = std::min(count, headRoom - headCount);
            std::memset(head + headCount, ' ', room);
            headCount += room;
        }
    }
    void lineEnd(std::string_view lineBreak)
    {
        longLine = longLine || line > longestMailLine;
        loneCr = loneCr || (lineBreak.size() == 1 && lineBreak[0] == '\r');
        bytes += lineBreak.size();
        line = 0;
        endHead();
    }
    void finish() { endHead(); }

    std::uint64_t bytes = 0;
    bool longLine = false;
    bool loneCr = false;
    bool fromLine = false;
    std::vector<std::uint32_t> taken;  // the boundaries' numbers that lines begin with

private:
    static constexpr std::string_view fromStart = "From ";

    // A line's first bytes, as many as a boundary or "From " takes.
    void noteHead(const char* text, std::size_t count)
    {
        if (headCount == headRoom)
            return;
        const std::size_t room = std::min(count, headRoom - headCount);
        std::memcpy(head + headCount, text, room);
        headCount += room;
    }
    void endHead()
    {
        const std::string_view begins(head, headCount);
        if (notesFrom && begins.starts_with(fromStart))
            fromLine = true;
        if (notesBoundaries)
            if (const long number = boundaryTakenBy(begins); number >= 0)
                taken.push_back(static_cast<std::uint32_t>(number));
        headCount = 0;
    }

    std::uint64_t line = 0;
    const bool notesBoundaries;
    const bool notesFrom;
    char head[2 + boundaryLength] = {};
    const std::size_t headRoom;
    std::size_t headCount = 0;
};

// The layout as it is, into a stream.
struct PlainText {
    MailStream& out;

    void put(const char* text, std::size_t count) { out.put(text, count); }
    void put(std::string_view text) { out.put(text); }
    void spaces(std::size_t count) { printSpaces(out, count); }
    void lineEnd(std::string_view lineBreak) { out.put(lineBreak); }
};

// The layout as quoted-printable, into a stream or a count.
template <class Out>
struct EncodedText {
    QuotedPrintable<Out> encoder;

    void put(const char* text, std::size_t count) { encoder.put(text, count); }
    void put(std::string_view text) { encoder.put(text); }
    void spaces(std::size_t count) { encoder.fill(' ', count); }
    void lineEnd(std::string_view lineBreak) { encoder.put(lineBreak); }
};

// Writes `text` with `indent` spaces after each of its line breaks: a LF,
// a CR LF (indented once, after the LF), or a CR alone, which mail readers
// and relays also take for the end of a line. With `oneLineEnd`, a CR LF is
// written as the mail's own line end, a LF, which every mailer carries as it
// is. The report's own text goes in with no indent.
template <class Out>
void putIndented(Out& out, std::string_view text, std::size_t indent, bool oneLineEnd)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    ByteFinder<'\n', '\r'> breaks(text);
    for (const char* lineBreak = breaks.next(); lineBreak != end; lineBreak = breaks.next()) {
        if (lineBreak < p)
            continue;  // the LF of a CR LF, written with its CR
        out.put(p, static_cast<std::size_t>(lineBreak - p));
        p = lineBreak + 1;
        if (*lineBreak == '\n') {
            out.lineEnd("\n");
        } else if (p < end && *p == '\n') {
            out.lineEnd(oneLineEnd ? "\n" : "\r\n");
            ++p;
        } else {
            out.lineEnd("\r");
        }
        if (indent > 0)
            out.spaces(indent);
    }
    out.put(p, static_cast<std::size_t>(end - p));
}

// The text: the report on the visitor and the server, and every field; with
// `oneLineEnd`, each CR LF of theirs written as a LF.
template <class Out>
void layOut(Out& out, const Report& report, const std::vector<Field>& fields, bool oneLineEnd)
{
    for (std::size_t i = 0; i < std::size(reportLines); ++i) {
        if (i == 0)
            putIndented(out, "\nREMOTE USER INFORMATION\n-----------------------\n", 0, false);
        if (i == visitorLines)
            putIndented(out, "\nLOCAL SERVER INFORMATION\n------------------------\n", 0, false);
        out.put("\t");
        out.put(reportLines[i].label);
        putIndented(out, report.values[i], 0, oneLineEnd);
        out.lineEnd("\n");
    }
    putIndented(out, "\nFILL-OUT FORM VALUES\n--------------------\n", 0, false);
    const Field* previous = nullptr;
    for (const auto& field : fields) {
        const std::size_t indent = field.name.size() + 2;
        if (previous == nullptr || previous->name != field.name) {
            // A name's own line breaks are indented as its value's are, so
            // that no field can start a line of the report.
            putIndented(out, field.name, indent, oneLineEnd);
            out.put(": ");
        } else {
            out.spaces(indent);
        }
        if (field.file != nullptr) {
            putIndented(out, field.file->filename, indent, oneLineEnd);
            out.put(" (" + std::to_string(field.file->bytes.size()) + " bytes, attached)");
        } else {
            putIndented(out, field.value, indent, oneLineEnd);
        }
        out.lineEnd("\n");  // the field's last line
        out.lineEnd("\n");  // and the empty line after it
        previous = &field;
    }
}

// Whether the text holds a byte beyond ASCII: only the visitor's texts can.
bool textHasEightBit(const Report& report, const std::vector<Field>& fields)
{
    return std::any_of(std::begin(report.values), std::end(report.values),
                       [](const char* value) { return hasEightBit(value); }) ||
           std::any_of(fields.begin(), fields.end(), [](const Field& field) {
               return hasEightBit(field.name) || hasEightBit(field.file != nullptr ? field.file->filename : field.value);
           });
}

// The MIME lines of a body of text in `charset` with this transfer encoding,
// after the line that opens them.
std::string textMime(std::string_view charset, std::string_view encoding)
{
    return std::string("Content-Type: text/plain; charset=").append(charset) +
           "\nContent-Transfer-Encoding: " + std::string(encoding) + "\n";
}

constexpr std::string_view mimeVersion = "MIME-Version: 1.0\n";

// The gateway's own header lines, before any MIME lines.
std::string gatewayHeaders(const Settings& settings, const std::vector<Field>& fields)
{
    const auto revision = keywordValue(revisionLevel, std::strlen("$Revision: "));
    const auto date = keywordValue(revisionDate, std::strlen("$Date: "));
    std::string lines;
    lines.append("To: ").append(settings.recipient).append("\n");
    lines += "Cc:\n";
    if (subjectEncoded(settings))
        lines += encodedSubjectLines(settings.subject, settings.mailCharset);
    else
        lines.append("Subject: ").append(settings.subject).append("\n");
    lines.append("Reply-To: ").append(replyAddress(settings, fields)).append("\n");
    lines.append("X-Delivered-Via: Postern Version ").append(revision).append(" of ").append(date).append("\n");
    return lines;
}

std::string delimiter(std::string_view boundary, bool close)
{
    return "--" + std::string(boundary) + (close ? "--\n" : "\n");
}

// The text's size as quoted-printable.
std::uint64_t encodedSize(const MailPlan& plan)
{
    ByteCount count;
    EncodedText<ByteCount> text{QuotedPrintable<ByteCount>(count)};
    layOut(text, plan.report, *plan.fields, plan.oneLineEnd);
    text.encoder.finish();
    return count.bytes;
}

// The bytes of a mail with files around its text.
std::uint64_t filesFrame(const MailPlan& plan)
{
    const std::uint64_t delimiterSize = delimiter(plan.boundary, false).size();
    std::uint64_t size = plan.head.size() + delimiterSize + plan.textHead.size() + 1 +
                         delimiter(plan.boundary, true).size();
    for (std::size_t i = 0; i < plan.files->size(); ++i)
        size += delimiterSize + plan.fileHeads[i].size() + base64Size((*plan.files)[i].bytes.size()) + 1;
    return size;
}

} // namespace

Report readReport()
{
    Report report{};
    for (std::size_t i = 0; i < std::size(reportLines); ++i) {
        const char* value = std::getenv(reportLines[i].variable);
        report.values[i] = value != nullptr ? value : unknown;
    }
    return report;
}

void printSpaces(MailStream& out, std::size_t count)
{
    out.spaces(count);
}

std::string headerTooLong(const Settings& settings)
{
    const auto tooLong = [](const char* what, std::size_t length) {
        return std::string(what) + " of " + std::to_string(length) + " bytes makes a header line longer than " +
               std::to_string(longestMailLine) + " octets";
    };
    if (std::strlen("Reply-To: ") + settings.recipient.size() > longestMailLine)
        return tooLong("the recipient", settings.recipient.size());
    if (!subjectEncoded(settings) && std::strlen("Subject: ") + settings.subject.size() > longestMailLine)
        return tooLong("the subject", settings.subject.size());
    return {};
}

MailPlan planMail(const Settings& settings, const Report& report, const std::vector<Field>& fields,
                  const std::vector<Attachment>& files)
{
    MailPlan plan;
    plan.fields = &fields;
    plan.files = &files;
    plan.report = report;
    // A mail that declares its charset is a MIME mail: it takes the text's
    // line breaks as its own, and may go as quoted-printable whenever a
    // line would begin with "From ". A mail without keeps each byte of the
    // text it has always had.
    const std::string_view declared = settings.mailCharset;
    plan.oneLineEnd = !declared.empty();
    LayoutCount count(!files.empty(), plan.oneLineEnd);
    layOut(count, report, fields, plan.oneLineEnd);
    count.finish();
    plan.laidOut = count.bytes;
    plan.quotedPrintable = count.longLine || count.loneCr || count.fromLine;
    const std::string_view encoding = plan.quotedPrintable ? "quoted-printable" : "8bit";
    // The visitor's bytes go as the browser sent them, and the form says in
    // which character set its pages send them; without that, only the MIME
    // lines of an encoded text or of a mail with files say that the text is
    // ASCII, or that its set is not known.
    std::string_view charset = declared;
    if (declared.empty() && (plan.quotedPrintable || !files.empty()))
        charset = textHasEightBit(report, fields) ? "unknown-8bit" : "us-ascii";
    const std::string gateway = gatewayHeaders(settings, fields);

    if (files.empty()) {
        const std::string mime =
            charset.empty() ? std::string() : std::string(mimeVersion) + textMime(charset, encoding);
        plan.head = gateway + mime + "\n";
        const std::uint64_t eightBitMime =
            declared.empty() ? 0 : mimeVersion.size() + textMime(declared, "8bit").size();
        plan.leastSize = gateway.size() + eightBitMime + 1 + plan.laidOut;
        return plan;
    }

    // With files: the text part, and each file's; a text of 8 bits decides
    // the boundary.
    if (plan.quotedPrintable)
        count.taken.clear();
    plan.boundary = boundaryAvoiding(count.taken);
    plan.head = gateway + std::string(mimeVersion) + "Content-Type: multipart/mixed; boundary=\"" + plan.boundary +
                "\"\n\n";
    plan.textHead = textMime(charset, encoding) + "\n";
    for (const auto& file : files)
        plan.fileHeads.push_back("Content-Type: " + std::string(file.kind->type) + "\n" +
                                 dispositionLine(file.filename) + "Content-Transfer-Encoding: base64\n\n");
    // The size with the shortest text header: its encoding may only make
    // the mail larger.
    const std::string least = textMime(declared.empty() ? "us-ascii" : declared, "8bit") + "\n";
    plan.leastSize = filesFrame(plan) - plan.textHead.size() + least.size() + plan.laidOut;
    return plan;
}

bool mailFits(const MailPlan& plan, std::uint64_t limit, std::uint64_t& size)
{
    if (plan.leastSize > limit) {
        size = plan.leastSize;
        return false;
    }
    // A text sent quoted-printable takes at most three bytes a byte, and a
    // soft break ("=\n") after every 73 of those at the least: a mail under
    // its limit so needs no second pass over the text to count it.
    if (plan.quotedPrintable) {
        const std::uint64_t most = 3 * plan.laidOut + 2 * (3 * plan.laidOut / 73 + 1);
        size = (plan.files->empty() ? plan.head.size() : filesFrame(plan)) + most;
        if (size <= limit)
            return true;
    }
    size = mailSize(plan);
    return size <= limit;
}

std::uint64_t mailSize(const MailPlan& plan)
{
    const std::uint64_t text = plan.quotedPrintable ? encodedSize(plan) : plan.laidOut;
    if (plan.files->empty())
        return plan.head.size() + text;
    return filesFrame(plan) + text;
}

void writeMail(const MailPlan& plan, MailStream& out)
{
    out.put(plan.head);
    const bool files = !plan.files->empty();
    if (files) {
        out.put(delimiter(plan.boundary, false));
        out.put(plan.textHead);
    }
    if (plan.quotedPrintable) {
        EncodedText<MailStream> text{QuotedPrintable<MailStream>(out)};
        layOut(text, plan.report, *plan.fields, plan.oneLineEnd);
        text.encoder.finish();
    } else {
        PlainText text{out};
        layOut(text, plan.report, *plan.fields, plan.oneLineEnd);
    }
    if (files) {
        // Each part's content ends in a LF that belongs to the delimiter
        // after it.
        out.byte('\n');
        for (std::size_t i = 0; i < plan.files->size(); ++i) {
            out.put(delimiter(plan.boundary, false));
            out.put(plan.fileHeads[i]);
            writeBase64(out, (*plan.files)[i].bytes);
            out.byte('\n');
        }
        out.put(delimiter(plan.boundary, true));
    }
    out.flush();
}
