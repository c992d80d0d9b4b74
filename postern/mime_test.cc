#include "postern/mime.h"
#include "postern/expected.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// `text` as quoted-printable, handed to the encoder in the pieces that
// `cuts` (ascending offsets) make, through a stream of `room` bytes.
std::string encoded(const std::string& text, const std::vector<std::size_t>& cuts, std::size_t room)
{
    std::string out;
    std::vector<char> buffer(room);
    MailStream stream(buffer, [&](std::string_view bytes) {
        out += bytes;
        return 0;
    });
    QuotedPrintable<MailStream> encoder(stream);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        encoder.put(text.data() + at, cut - at);
        at = cut;
    }
    encoder.put(text.data() + at, text.size() - at);
    encoder.finish();
    stream.flush();
    return out;
}

// Whatever the text and however it comes in pieces: the same encoding, as
// long as counted; short lines, no line that begins with "From ", and the
// text again once decoded.
TEST(QuotedPrintable, PiecesOfAnySizeMakeOneEncoding)
{
    std::mt19937 random(20261211);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same texts every run
    // Lines of every length: with "From " at their starts, with every kind
    // of line break, and long enough to break.
    const std::string alphabets[] = {"From \n", "ab F\t\r\n=From \xc3\xa9", "ab F\t =From\xc3\xa9"};
    for (int round = 0; round < 3000; ++round) {
        const std::string& alphabet = alphabets[round % 3];
        std::string text(random() % 400, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        const std::string whole = encoded(text, {}, 4096);

        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size(); at += 1 + random() % 9)
            cuts.push_back(at);
        EXPECT_EQ(encoded(text, cuts, MailStream::leastRoom + random() % 64), whole) << text;

        ByteCount count;
        QuotedPrintable<ByteCount> counter(count);
        counter.put(text.data(), text.size());
        counter.finish();
        EXPECT_EQ(count.bytes, whole.size());

        EXPECT_LE(longest_line(whole), 76U);
        EXPECT_EQ(whole.find("\nFrom "), std::string::npos);
        EXPECT_NE(whole.rfind("From ", 0), 0U);
        EXPECT_EQ(decoded_quoted_printable(whole), lf_line_ends(text));
    }
}

TEST(Base64, LinesThroughAStreamOfAnySize)
{
    std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
    for (const std::size_t size : {0UL, 1UL, 2UL, 3UL, 56UL, 57UL, 58UL, 1000UL, 100000UL}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::string out;
        std::vector<char> buffer(MailStream::leastRoom + random() % 1000);
        MailStream stream(buffer, [&](std::string_view written) {
            out += written;
            return 0;
        });
        writeBase64(stream, bytes);
        stream.flush();
        EXPECT_EQ(out, base64_lines(bytes)) << size;
        EXPECT_EQ(base64Size(size), out.size());
    }
}

// However long the subject, and in whichever character set a form may name,
// no line of the encoded subject is longer than encoded words allow (76
// characters, "Subject: " included).
TEST(EncodedSubject, LinesFit)
{
    const std::string letters[] = {"\xc3\xab", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "a", " ", "=", "?"};
    std::mt19937 random(20261209);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same subjects every run
    for (const char* charset : {"UTF-8", "ISO-8859-15", "windows-1252", "KOI8-R"}) {
        for (int length = 1; length < 120; length += 7) {
            std::string subject;
            for (int i = 0; i < length; ++i)
                subject += letters[random() % std::size(letters)];
            subject += "\xc3\xab";  // beyond ASCII: encoded
            const std::string header = encodedSubjectLines(subject, charset);
            EXPECT_LE(longest_line(header), 76U) << charset << " " << length << ": " << header;
        }
    }
}

// A file's name is sent as it stands only when every reader shows it so:
// otherwise as an RFC 2231 value, which no reader decodes further, with a
// fallback in which each run that a reader would show otherwise is one "_".
TEST(Disposition, TheNameShownIsTheNameSent)
{
    const std::string head = "Content-Disposition: attachment; ";
    const struct {
        const char* what;
        std::string name;
        std::string parameters;
    } cases[] = {
        {"printable ASCII", "cv 2.pdf", "filename=\"cv 2.pdf\""},
        {"quotes and backslashes", "a\"b\\c.pdf", "filename=\"a\\\"b\\\\c.pdf\""},
        {"an encoded word", "=?utf-8?q?cv.html=00?=.pdf",
         "filename*=UTF-8''%3D%3Futf-8%3Fq%3Fcv.html%3D00%3F%3D.pdf;\n filename=\"_utf-8?q?cv.html=00?=.pdf\""},
        {"no encoded word left behind", "==??.txt", "filename*=UTF-8''%3D%3D%3F%3F.txt;\n filename=\"=_?.txt\""},
        {"a run of letters beyond ASCII", "r\xc3\xa9sum\xc3\xa9.pdf",
         "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf;\n filename=\"r_sum_.pdf\""},
        {"a zero-width space", "cv\xe2\x80\x8b.pdf", "filename*=UTF-8''cv%E2%80%8B.pdf;\n filename=\"cv_.pdf\""},
        {"letters beyond ASCII beside an encoded word", "\xc3\xa9=?x", "filename*=UTF-8''%C3%A9%3D%3Fx;\n filename=\"_x\""},
        {"a line break and a tab", "a\n\tb.txt", "filename*=UTF-8''a%0A%09b.txt;\n filename=\"a_b.txt\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dispositionLine(c.name), head + c.parameters + "\n") << c.what;
}

TEST(Boundary, TheLeastNumberNoLineTakes)
{
    const struct {
        std::vector<std::string> heads;
        const char* boundary;
    } cases[] = {
        {{}, "=_postern_00000000"},
        {{"--=_postern_00000000"}, "=_postern_00000001"},
        {{"--=_postern_00000001", "--=_postern_00000000 and text"}, "=_postern_00000002"},
        {{"--=_postern_00000001"}, "=_postern_00000000"},
        {{"--=_postern_0000000x", "--=_postern_0000000", "-=_postern_00000000", " --=_postern_00000000"},
         "=_postern_00000000"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint32_t> taken;
        for (const auto& head : c.heads)
            if (const long number = boundaryTakenBy(head); number >= 0)
                taken.push_back(static_cast<std::uint32_t>(number));
        EXPECT_EQ(boundaryAvoiding(taken), c.boundary);
    }
}

} // namespace
