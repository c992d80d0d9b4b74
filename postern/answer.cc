#include "postern/answer.h"

#include <cstdio>
#include <cstdlib>

#include "errorlog/errorlog.h"
#include "formdecode/letters.h"
#include "htmlescape/html_escape.h"

namespace {

// A row of the table. Its sentence is plain text: "{}" stands for the next
// shown text, "{i}" for one a page sets in italics; a line break is one on
// the page and a space in JSON; an empty line starts another paragraph. A
// page sets each paragraph in <P> and </P>, and ends the line after it but
// where the sentence has ended its line already. A refusal of what a
// visitor sent names the remote address in its log line, so that the
// server's own limits (fail2ban) can act on it.
struct Row {
    Fault fault;
    int status;
    const char* reason;
    const char* sentence;
    bool byVisitor = true;
    const char* then = nullptr;  // another paragraph
};

// What a page that refuses a file says the form takes.
constexpr char filesTaken[] = "This form takes files ending in {}, of at most {} bytes together.";

constexpr Row rows[] = {
    {Fault::badArguments, 500, "Internal Server Error",
     "The arguments to this program have been impromperly\nspecified on the server side.", false},
    {Fault::method, 405, "Method Not Allowed", "This program was invoked with an invalid\nrequest method ({})."},
    {Fault::contentType, 415, "Unsupported Media Type",
     "This program was invoked with an invalid\ncontent type ({})."},
    {Fault::noLength, 411, "Length Required", "This program was invoked without a content\nlength in its environment."},
    {Fault::tooManyFields, 413, "Content Too Large", "This program has a maximum limit of\n{} input elements.\n"},
    {Fault::notWhole, 400, "Bad Request", "The form did not arrive whole."},
    {Fault::fileName, 422, "Unprocessable Content",
     "The file {i} has a name longer than 255 bytes.", true, filesTaken},
    {Fault::fileKind, 422, "Unprocessable Content",
     "The file {i} is not of a kind this form takes.", true, filesTaken},
    {Fault::fileBytes, 422, "Unprocessable Content",
     "The file {i} is not what its name says.", true, filesTaken},
    {Fault::fileLimit, 413, "Content Too Large",
     "The file {i} would take the files past this form's limit.", true, filesTaken},
    {Fault::mailTooLarge, 413, "Content Too Large", "The form was too large for the memory of this server."},
    {Fault::noMemory, 500, "Internal Server Error", "The form was too large for the memory of this server.", false},
    {Fault::noPipe, 500, "Internal Server Error", "Could not open pipe to mail program.", false},
    {Fault::mailer, 502, "Bad Gateway", "An error occurred executing the mailer.", false},
    {Fault::mailerTimeout, 504, "Gateway Timeout", "An error occurred executing the mailer.", false},
    {Fault::challenge, 403, "Forbidden", "This form could not be checked as sent by a person: {}."},
    {Fault::challengeStore, 500, "Internal Server Error", "This server could not check the form as sent by a person.",
     false},
    {Fault::missingFields, 422, "Unprocessable Content", "The form was sent without these fields: {}."},
    {Fault::notAnAddress, 422, "Unprocessable Content", "The field {i} does not hold one e-mail address."},
    {Fault::noRecipient, 422, "Unprocessable Content",
     "The field {i} names none of the recipients this form can be sent to."},
};

const Row& rowOf(Fault fault)
{
    for (const auto& row : rows)
        if (row.fault == fault)
            return row;
    std::abort();  // every fault has its row
}

// The sentence of `refusal` as a page writes it (`page`) or as JSON text.
std::string sentence(const Refusal& refusal, bool page)
{
    const Row& row = rowOf(refusal.fault);
    const std::string whole = row.then != nullptr ? std::string(row.sentence) + "\n\n" + row.then : row.sentence;
    const std::string_view text = whole;
    std::string out = page ? "<P>" : "";
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "{}" || text.substr(i, 3) == "{i}") {
            const bool italic = text[i + 1] == 'i';
            const std::string& shown = refusal.shown.at(next++);
            if (!page)
                out += shown;
            else if (italic)
                out.append("<I>").append(html_escape(shown)).append("</I>");
            else
                out += html_escape(shown);
            i += italic ? 2 : 1;
        } else if (text.substr(i, 2) == "\n\n") {
            out += page ? "</P>\n<P>" : " ";
            ++i;
        } else if (text[i] == '\n') {
            if (page)
                out += '\n';
            else if (i + 1 < text.size())
                out += ' ';
        } else {
            out += text[i];
        }
    }
    if (page)
        out += text.back() == '\n' ? "</P>" : "</P>\n";
    return out;
}

// The header lines that let a script on the allowed origin read the answer.
void allowOriginLines(const Answering& how)
{
    if (!how.origin.empty())
        std::printf("Access-Control-Allow-Origin: %.*s\nVary: Origin\n", static_cast<int>(how.origin.size()),
                    how.origin.data());
}

// A JSON answer with `status` and `body` (an object), the whole answer.
void jsonAnswer(const Answering& how, int status, const char* reason, const std::string& body)
{
    std::printf("Status: %d %s\n", status, reason);
    if (status == 405)
        std::fputs("Allow: POST\n", stdout);
    allowOriginLines(how);
    std::fputs("Content-type: application/json\n\n", stdout);
    std::fputs(body.c_str(), stdout);
    std::fputs("\n", stdout);
}

// The first lines of every page but the thank-you redirect.
void pageHeader(const Answering& how)
{
    allowOriginLines(how);
    std::fputs("Content-type: text/html\n\n", stdout);
    std::fputs("<TITLE>Form Submission Results</TITLE>\n", stdout);
}

// " (remote address "ADDR")", or "unknown" when the server does not say.
std::string remoteAddress()
{
    const char* address = std::getenv("REMOTE_ADDR");
    return " (remote address " + (address != nullptr ? log_quoted(address) : std::string("unknown")) + ")";
}

std::string_view envOr(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A quality of 0: "0", "0." and any number of zeros after it.
bool zeroQuality(std::string_view q)
{
    if (q.empty() || q[0] != '0')
        return false;
    q.remove_prefix(1);
    if (q.empty())
        return true;
    if (q[0] != '.')
        return false;
    for (const char c : q.substr(1))
        if (c != '0')
            return false;
    return true;
}

} // namespace

Answering answering(const Settings& form, std::string_view hostname)
{
    Answering how;
    how.json = form.json && acceptsJson(envOr("HTTP_ACCEPT"));
    if (!form.allowOrigin.empty() && form.allowOrigin == envOr("HTTP_ORIGIN"))
        how.origin = form.allowOrigin;
    how.thanksUrl = form.thanksUrl;
    how.webmaster = form.webmaster.empty() ? "webmaster@" + std::string(hostname) : html_escape(form.webmaster);
    return how;
}

void logRefusal(const Refusal& refusal)
{
    log_error("postern", rowOf(refusal.fault).byVisitor ? refusal.cause + remoteAddress() : refusal.cause);
}

void logRobot(std::string_view why)
{
    log_error("postern", std::string(why) + "; not mailed" + remoteAddress());
}

void logCutShort(std::uint64_t read, std::uint64_t promised)
{
    log_error("postern", "the form ended after " + std::to_string(read) + " of " + std::to_string(promised) +
                             " bytes; mailed as read" + remoteAddress());
}

void writeRefusal(const Answering& how, const Refusal& refusal)
{
    if (how.json) {
        const Row& row = rowOf(refusal.fault);
        std::string body = "{\"ok\":false,\"error\":" + jsonString(sentence(refusal, false));
        if (!refusal.fields.empty()) {
            body += ",\"fields\":[";
            for (std::size_t i = 0; i < refusal.fields.size(); ++i)
                body.append(i == 0 ? "" : ",").append(jsonString(refusal.fields[i]));
            body += "]";
        }
        jsonAnswer(how, row.status, row.reason, body + "}");
        return;
    }
    pageHeader(how);
    std::fputs("<H1>Oh, Drat!  An Error Occurred!</H1>\n\n", stdout);
    std::fputs(sentence(refusal, true).c_str(), stdout);
    // The bad-arguments page has always closed in words of its own.
    if (refusal.fault == Fault::badArguments)
        std::printf("Please send a note to <I>%s</I> and complain\nabout this.</P>\n", how.webmaster.c_str());
    else
        std::printf("<P>Please send a note to <I>%s</I> and complain about this.</P>\n", how.webmaster.c_str());
}

void writeChallenge(const Answering& how, std::string_view challenge)
{
    std::fputs("Cache-Control: no-store\n", stdout);
    allowOriginLines(how);
    std::fputs("Content-type: application/json\n\n", stdout);
    std::fwrite(challenge.data(), 1, challenge.size(), stdout);
    std::fputs("\n", stdout);
}

void writeSuccess(const Answering& how, bool queued)
{
    if (how.json) {
        std::string body = queued ? "{\"ok\":true,\"queued\":true" : "{\"ok\":true";
        if (!how.thanksUrl.empty())
            body += ",\"next\":" + jsonString(how.thanksUrl);
        jsonAnswer(how, queued ? 202 : 200, queued ? "Accepted" : "OK", body + "}");
        return;
    }
    // A 303 to the form's own page, which the browser follows with a GET, so
    // that reloading that page never sends the form again; the one-line page
    // is for clients that do not follow.
    if (!how.thanksUrl.empty()) {
        const std::string url(how.thanksUrl);
        std::printf("Status: 303 See Other\nLocation: %s\n", url.c_str());
        allowOriginLines(how);
        std::fputs("Content-type: text/html\n\n", stdout);
        std::printf("<P>Your input has been delivered: <A HREF=\"%s\">continue</A>.</P>\n", html_escape(url).c_str());
        return;
    }
    pageHeader(how);
    std::fputs("<H1>Delivery Successful</H1>\n", stdout);
    std::fputs("<P>Your input has been delivered successfully to\n", stdout);
    std::fputs("the maintainer(s) of this form.</P>\n", stdout);
    std::fputs("<P>Thank you for your time.</P>\n", stdout);
}

bool acceptsJson(std::string_view accept)
{
    // Media ranges separated by commas, each a type and its parameters
    // separated by semicolons.
    const auto next = [](std::string_view& text, char separator) {
        const std::size_t at = text.find(separator);
        const std::string_view piece = trimmed(text.substr(0, at));
        text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
        return piece;
    };
    while (!accept.empty()) {
        std::string_view range = next(accept, ',');
        if (!same_name(next(range, ';'), "application/json"))
            continue;
        bool zero = false;
        while (!range.empty()) {
            const std::string_view parameter = next(range, ';');
            if (parameter.size() >= 2 && ascii_lower(parameter[0]) == 'q' && parameter[1] == '=')
                zero = zeroQuality(trimmed(parameter.substr(2)));
        }
        if (!zero)
            return true;
    }
    return false;
}

std::string jsonString(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c >= 0x80) {
            const std::size_t length = utf8_letter(text);
            out += length == 0 ? std::string_view("\\ufffd") : text.substr(0, length);
            text.remove_prefix(length == 0 ? 1 : length);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(1);
    }
    return out + "\"";
}
