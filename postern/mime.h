// The encodings of a mail that leaves ASCII or its lines behind:
// quoted-printable, written as the text comes; base64; encoded words for a
// subject; a file's name as a parameter; the boundary between parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "postern/mailstream.h"

// Counts what an encoder writes, for a size known before anything is.
struct ByteCount {
    std::uint64_t bytes = 0;

    void put(const char*, std::size_t count) { bytes += count; }
    void byte(char) { ++bytes; }
};

// A text as quoted-printable, written into `Out` (a MailStream, or a
// ByteCount) as it comes, in pieces of any size: lines of at most 76
// characters, a soft break where a line of the text is longer, a LF or CR LF
// of the text as a line break of the mail, a CR alone as =0D. White space
// before a line break is encoded, since relays may strip it; so is an "F"
// that would start a line with "From ", which mailbox files mark with a ">".
// A byte's fate may hang on the four after it: those of a piece's end wait
// for the next piece, or for finish().
template <class Out>
class QuotedPrintable {
public:
    explicit QuotedPrintable(Out& into) : out(into) {}

    void put(const char* text, std::size_t count);
    void put(std::string_view text) { put(text.data(), text.size()); }
    void fill(char c, std::size_t count);

    // The text ends: what was held back goes out.
    void finish();

private:
    static constexpr std::size_t width = 75;     // and the "=" of a soft break
    static constexpr std::size_t lookahead = 4;  // "rom " after an "F"

    void room(std::size_t length);
    void hex(unsigned char c);
    bool startsFrom(const unsigned char* s, std::size_t i, std::size_t n) const;
    std::size_t encodeAt(const unsigned char* s, std::size_t i, std::size_t n, bool last);
    std::size_t plainBytes(const unsigned char* s, std::size_t from, std::size_t to, std::size_t n);

    Out& out;
    std::size_t column = 0;  // of the line being written
    unsigned char held[lookahead] = {};
    std::size_t heldCount = 0;
};

// The size of `count` bytes in base64, in lines of 76 characters, each
// ending in LF.
std::uint64_t base64Size(std::uint64_t count);

// Writes `bytes` into `out` in base64, in lines of 76 characters, each
// ending in LF.
void writeBase64(MailStream& out, std::string_view bytes);

// "Subject: " and `subject` as encoded words of the "Q" kind in `charset`,
// one a line, no line longer than 76 characters, each ending in LF: the
// lines after the first begin with a space, which folds them into the one
// header. In UTF-8 a word holds whole letters only, as encoded words must;
// the other sets a form may name have one byte a letter.
std::string encodedSubjectLines(std::string_view subject, std::string_view charset);

// A file's Content-Disposition line, ending in LF: its name as it is when it
// is printable ASCII without "=?", which readers would take for the start of
// an encoded word; otherwise as an RFC 2231 value in UTF-8, and after it a
// fallback of printable ASCII for readers that know no RFC 2231, each run of
// other bytes and of "=?" in it written as one "_".
std::string dispositionLine(std::string_view filename);

// The boundary between the parts of a mail with files: "=_postern_" and
// eight digits. A part in base64 or quoted-printable cannot hold "=_"; a
// text of 8 bits could hold a line that begins with "--" and a boundary, so
// the first number no such line begins with is taken.
inline constexpr std::string_view boundaryPrefix = "=_postern_";
inline constexpr std::size_t boundaryDigits = 8;
inline constexpr std::size_t boundaryLength = boundaryPrefix.size() + boundaryDigits;

// The number of the boundary that a line beginning with `head` (its first
// bytes, up to "--" and boundaryLength) would take, or -1 for none.
long boundaryTakenBy(std::string_view head);

// The boundary of the least number not in `taken` (which it sorts).
std::string boundaryAvoiding(std::vector<std::uint32_t>& taken);
