#include "postern/message.h"
#include "postern/expected.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const reportVariables[] = {
    "REMOTE_HOST", "REMOTE_ADDR", "HTTP_USER_AGENT", "SERVER_NAME", "SERVER_PORT",
    "SERVER_SOFTWARE", "SERVER_PROTOCOL", "GATEWAY_INTERFACE", "SCRIPT_NAME"};

// A form without options, but for its charset.
Settings form(std::string_view charset = {})
{
    Settings settings;
    settings.recipient = "forms@example.org";
    settings.subject = "Workshop sign-up";
    settings.mailCharset = charset;
    return settings;
}

// The message for these fields as `settings` make it, written through a
// stream of a few kilobytes; the size counted before it is what it writes.
std::string message(const std::vector<FormEntry>& entries, const Settings& settings = form())
{
    std::vector<Field> fields;
    for (const auto& entry : entries)
        fields.push_back({entry.name, entry.value});
    const std::vector<Attachment> files;
    const MailPlan plan = planMail(settings, readReport(), fields, files);
    std::string mail;
    char buffer[4096];
    MailStream out(buffer, [&](std::string_view bytes) {
        mail += bytes;
        return 0;
    });
    writeMail(plan, out);
    EXPECT_EQ(mailSize(plan), mail.size());
    return mail;
}

// The whole message for these fields, every report line "(unknown)" but
// the browser's.
std::string expected(const std::string& values, const std::string& mime = "", const std::string& agent = "(unknown)")
{
    MailReport report;
    report.agent = agent;
    return postern_message(values, "forms@example.org", "Workshop sign-up", mime, report);
}

// `count` copies of `text`.
std::string times(int count, const std::string& text)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// The body of a message: what follows the empty line after its headers.
std::string bodyOf(const std::string& mail)
{
    return mail.substr(mail.find("\n\n") + 2);
}

// What a message must be whatever the fields: the fields laid out as the
// layout defines them (in a mail that declares its charset `declared`, or
// in one without), unchanged while no rule asks for quoted-printable;
// otherwise a quoted-printable body of lines of at most 76 characters, none
// beginning with "From ", that a mail reader decodes to that same text.
void expectLaidOut(const std::string& mail, const std::vector<FormEntry>& fields, std::string_view declared = {})
{
    const std::string eightBitMime = declared.empty() ? "" : quoted_printable_mime(std::string(declared), "8bit");
    const std::string plain = expected(laid_out(fields, !declared.empty()), eightBitMime);
    const std::string body = bodyOf(plain);
    if (!goes_quoted_printable(body, !declared.empty())) {
        EXPECT_TRUE(mail == plain);
        return;
    }
    const bool eightBit = std::any_of(body.begin(), body.end(), [](char c) { return (c & 0x80) != 0; });
    const std::string charset = !declared.empty() ? std::string(declared) : eightBit ? "unknown-8bit" : "us-ascii";
    const std::string head = expected("", quoted_printable_mime(charset));
    EXPECT_EQ(mail.substr(0, head.size()), head);
    EXPECT_LE(longest_line(bodyOf(mail)), 76U);
    EXPECT_EQ(("\n" + bodyOf(mail)).find("\nFrom "), std::string::npos);
    EXPECT_TRUE(decoded_quoted_printable(bodyOf(mail)) == lf_line_ends(body));
}

class Message : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : reportVariables)
            unsetenv(v);
    }
};

TEST_F(Message, FieldLayout)
{
    const std::string qp = quoted_printable_mime();
    const std::string utf8 = quoted_printable_mime("UTF-8", "8bit");
    const std::string utf8qp = quoted_printable_mime("UTF-8");
    const auto x = [](std::size_t count) { return std::string(count, 'x'); };
    const std::string x75 = x(75) + "=\n";
    const std::string name1000(1000, 'n');
    const struct {
        const char* what;
        std::vector<FormEntry> fields;
        std::string values;
        std::string mime = {};
        const char* charset = "";     // the form's declared charset
        const char* agent = nullptr;  // the browser's name, when it sends one
        std::string shownAgent = "(unknown)";
    } cases[] = {
        {"no fields", {}, ""},
        {"repeated name aligned", {{"a", "1"}, {"a", "2"}, {"b", "3"}}, "a: 1\n\n   2\n\nb: 3\n\n"},
        {"continuation indented", {{"msg", "one\r\ntwo"}}, "msg: one\r\n     two\n\n"},
        {"value ending in newline", {{"ab", "x\n"}}, "ab: x\n    \n\n"},
        {"empty names", {{"", "x"}, {"", "y"}}, ": x\n\n  y\n\n"},
        {"only neighbours compared", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a: 1\n\nb: 2\n\na: 3\n\n"},
        {"repeated name, multi-line", {{"n", "p\nq"}, {"n", "r\ns"}}, "n: p\n   q\n\n   r\n   s\n\n"},
        {"empty value", {{"name", ""}}, "name: \n\n"},
        {"a line of 998 octets goes as it is", {{"message", x(989)}}, "message: " + x(989) + "\n\n"},
        {"a line of 999 octets goes quoted-printable", {{"message", x(990)}},
         "message: " + x(66) + "=\n" + times(12, x75) + x(24) + "\n\n", qp},
        {"a CR alone is a line break", {{"msg", "one\rtwo"}}, "msg: one=0D     two\n\n", qp},
        {"CR CR LF: two line breaks, white space before one encoded", {{"msg", "a\r\r\nb"}},
         "msg: a=0D    =20\n     b\n\n", qp},
        {"a report heading after a CR alone stays in the value column", {{"x", "hi\rREMOTE USER INFORMATION"}},
         "x: hi=0D   REMOTE USER INFORMATION\n\n", qp},
        {"a name of 1000 bytes with short value lines", {{name1000, "a\nb"}},
         times(13, std::string(75, 'n') + "=\n") + std::string(25, 'n') + ": a\n" +
             times(13, std::string(75, ' ') + "=\n") + std::string(27, ' ') + "b\n\n", qp},
        {"no encoded line starts with From", {{"m", x(72) + "From " + x(1000)}},
         "m: " + x(72) + "=\n=46rom " + x(68) + "=\n" + times(12, x75) + x(32) + "\n\n", qp},
        {"bytes beyond ASCII in a long line: charset unknown", {{"m", "\xe9" + x(998)}},
         "m: =E9" + x(69) + "=\n" + times(12, x75) + x(29) + "\n\n", quoted_printable_mime("unknown-8bit")},
        {"a name that begins with From at the margin, no charset declared: as it always was",
         {{"From me", "x\r\ny"}}, "From me: x\r\n         y\n\n"},
        {"declared: a CR LF is the mail's own line end", {{"msg", "one\r\ntwo\r\n"}, {"a\r\nb", "c"}},
         "msg: one\n     two\n     \n\na\n      b: c\n\n", utf8, "UTF-8"},
        {"declared: a CR alone still goes quoted-printable", {{"msg", "one\rtwo\r\nthree"}},
         "msg: one=0D     two\n     three\n\n", utf8qp, "UTF-8"},
        {"declared: a name that begins with From goes quoted-printable", {{"From me", "x"}, {"b", "y"}},
         "=46rom me: x\n\nb: y\n\n", utf8qp, "UTF-8"},
        {"declared: From after a line break of a value is indented: 8 bits", {{"m", "a\r\nFrom b"}},
         "m: a\n   From b\n\n", utf8, "UTF-8"},
        {"declared: From, not From and a space, stays 8 bits", {{"From", "x"}, {"Fromage", "y"}},
         "From: x\n\nFromage: y\n\n", utf8, "UTF-8"},
        {"declared: From after a line break of the browser's name", {{"a", "1"}}, "a: 1\n\n", utf8qp, "UTF-8",
         "Agent\r\nFrom evil", "Agent\n=46rom evil"},
    };
    for (const auto& c : cases) {
        if (c.agent != nullptr)
            setenv("HTTP_USER_AGENT", c.agent, 1);
        const std::string mail = message(c.fields, form(c.charset));
        unsetenv("HTTP_USER_AGENT");
        EXPECT_EQ(mail, expected(c.values, c.mime, c.shownAgent)) << c.what;
        if (c.agent == nullptr)
            expectLaidOut(mail, c.fields, c.charset);
    }
}

// Over many short and long lines, in names of every length and repeated
// names, with CRs alone and before LFs, white space, bytes beyond ASCII and
// names that begin with "From ": every message is the layout, as it stands
// or quoted-printable, in a mail that declares its charset and in one that
// does not.
TEST_F(Message, LongAndManyLinesKeepTheLayout)
{
    std::string paragraph;  // 20,000 bytes of UTF-8 without a line break
    while (paragraph.size() < 20000)
        paragraph += "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84 ";
    paragraph.resize(20000);
    expectLaidOut(message({{"message", paragraph}}), {{"message", paragraph}});

    std::mt19937 random(20261210);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same fields every run
    const std::string lines = "ab\n\n\r xyz";
    const std::string longLines = "ab\t =From\xc3\xa9\n";
    const auto text = [&](std::size_t most, const std::string& alphabet) {
        std::string t(random() % most, ' ');
        for (char& c : t)
            c = alphabet[random() % alphabet.size()];
        return t;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<FormEntry> fields;
        for (int i = 0; i < 6; ++i) {
            std::string name = random() % 3 == 0 && !fields.empty() ? fields.back().name
                                                                   : text(random() % 2 == 0 ? 8 : 90, lines);
            if (random() % 8 == 0)
                name.insert(0, "From ");  // at the left margin
            fields.push_back({std::move(name), random() % 4 == 0 ? text(3000, longLines) : text(300, lines)});
        }
        expectLaidOut(message(fields), fields);
        expectLaidOut(message(fields, form("UTF-8")), fields, "UTF-8");
    }
}

} // namespace
