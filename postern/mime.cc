#include "postern/mime.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__) && !defined(CGI_NO_SSE2)
#include <emmintrin.h>
#endif

#include "postern/settings.h"

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, unsigned char c, char marker)
{
    out += marker;
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
}

constexpr std::size_t base64Width = 76;
constexpr std::size_t base64LineBytes = base64Width / 4 * 3;

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of each 12 bits, looked up at once, the first in the
// low byte: half the lookups of one a character.
constexpr auto base64Pairs = [] {
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t v = 0; v < 4096; ++v)
        pairs[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(base64Alphabet[v >> 6]) |
                                              static_cast<unsigned char>(base64Alphabet[v & 63]) << 8);
    return pairs;
}();

// The eight bytes at `p`, the first the highest.
inline std::uint64_t bigEndian(const unsigned char* p)
{
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
        x = __builtin_bswap64(x);
#else
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i, x >>= 8)
            swapped = (swapped << 8) | (x & 0xFF);
        x = swapped;
#endif
    }
    return x;
}

// The eight characters of the six bytes at `p` (of eight that may be read),
// in memory order.
inline std::uint64_t base64Eight(const unsigned char* p)
{
    const std::uint64_t x = bigEndian(p);
    const std::uint64_t first = x >> 40;
    const std::uint64_t second = (x >> 16) & 0xFFFFFF;
    const std::uint64_t chars = base64Pairs[first >> 12] | std::uint64_t{base64Pairs[first & 0xFFF]} << 16 |
                                std::uint64_t{base64Pairs[second >> 12]} << 32 |
                                std::uint64_t{base64Pairs[second & 0xFFF]} << 48;
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i)
            swapped |= ((chars >> (8 * i)) & 0xFF) << (56 - 8 * i);
        return swapped;
    }
    return chars;
}

// Writes `bytes` at `at` in base64, in lines of base64Width characters, each
// ending in LF (base64Size(bytes.size()) characters); answers where they
// end. Six bytes at a time where eight may be read.
char* encodeBase64(char* at, std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t line = std::min(left, base64LineBytes);
        std::size_t i = 0;
        for (; i + 6 <= line && end - p >= 8; i += 6, p += 6, at += 8) {
            const std::uint64_t eight = base64Eight(p);
            std::memcpy(at, &eight, 8);
        }
        for (; i + 3 <= line; i += 3, p += 3) {
            const unsigned v = (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
            *at++ = base64Alphabet[v >> 18];
            *at++ = base64Alphabet[(v >> 12) & 63];
            *at++ = base64Alphabet[(v >> 6) & 63];
            *at++ = base64Alphabet[v & 63];
        }
        if (i < line) {  // the last one or two bytes
            const unsigned v = (unsigned{p[0]} << 16) | (i + 1 < line ? unsigned{p[1]} << 8 : 0U);
            *at++ = base64Alphabet[v >> 18];
            *at++ = base64Alphabet[(v >> 12) & 63];
            *at++ = i + 1 < line ? base64Alphabet[(v >> 6) & 63] : '=';
            *at++ = '=';
            p += line - i;
        }
        *at++ = '\n';
        left -= line;
    }
    return at;
}

// Whether `c` goes as it is when nothing after it says otherwise: printable
// ASCII but "=", and the tab.
bool plainByte(unsigned char c)
{
    return (c >= ' ' && c < 0x7F && c != '=') || c == '\t';
}

// The first byte of s[from, to) that is not plainByte, or `to`: 16 at a
// time where the machine has SSE2, since a text's runs of plain bytes are
// long.
std::size_t plainRun(const unsigned char* s, std::size_t from, std::size_t to)
{
#if defined(__SSE2__) && !defined(CGI_NO_SSE2)
    const __m128i below = _mm_set1_epi8(' ' - 1);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; from + 16 <= to; from += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
        // Compared as signed bytes: those from 0x80 up are below ' '.
        const __m128i printable = _mm_andnot_si128(_mm_cmpeq_epi8(b, del), _mm_cmpgt_epi8(b, below));
        const __m128i plain =
            _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(b, equals), printable), _mm_cmpeq_epi8(b, tab));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFU;
        if (other != 0)
            return from + static_cast<std::size_t>(std::countr_zero(other));
    }
#endif
    while (from < to && plainByte(s[from]))
        ++from;
    return from;
}

} // namespace

template <class Out>
void QuotedPrintable<Out>::room(std::size_t length)
{
    if (column + length > width) {
        out.put("=\n", 2);
        column = 0;
    }
    column += length;
}

template <class Out>
void QuotedPrintable<Out>::hex(unsigned char c)
{
    room(3);
    const char encoded[3] = {'=', hexDigits[c >> 4], hexDigits[c & 0xF]};
    out.put(encoded, 3);
}

// Whether the "F" at s[i] of the text s[0, n) would start a line with "From ".
template <class Out>
bool QuotedPrintable<Out>::startsFrom(const unsigned char* s, std::size_t i, std::size_t n) const
{
    return s[i] == 'F' && (column == 0 || column + 1 > width) && n - i >= 5 && std::memcmp(s + i, "From ", 5) == 0;
}

// Writes the byte at s[i] of the text s[0, n), after which come more bytes
// unless `last`; lookahead bytes follow it, or it is `last`. Answers how
// many bytes it took: two for a CR LF.
template <class Out>
std::size_t QuotedPrintable<Out>::encodeAt(const unsigned char* s, std::size_t i, std::size_t n, bool last)
{
    const unsigned char c = s[i];
    const auto lineBreakAt = [&](std::size_t k) {
        return (k == n && last) || (k < n && (s[k] == '\n' || (s[k] == '\r' && k + 1 < n && s[k + 1] == '\n')));
    };
    if (c == '\n' || (c == '\r' && lineBreakAt(i))) {
        out.byte('\n');
        column = 0;
        return c == '\r' ? 2 : 1;
    }
    const bool plain = c == ' ' || c == '\t' ? !lineBreakAt(i + 1) : plainByte(c) && !startsFrom(s, i, n);
    if (plain) {
        room(1);
        out.byte(static_cast<char>(c));
    } else {
        hex(c);
    }
    return 1;
}

// Writes s[from, to) of the text s[0, n), every byte of which goes as it is
// but an "F" that would start a line with "From "; answers where it stopped.
template <class Out>
std::size_t QuotedPrintable<Out>::plainBytes(const unsigned char* s, std::size_t from, std::size_t to,
                                             std::size_t n)
{
    while (from < to) {
        if (column == width) {
            out.put("=\n", 2);
            column = 0;
        }
        if (startsFrom(s, from, n))
            return from;
        const std::size_t count = std::min(to - from, width - column);
        out.put(reinterpret_cast<const char*>(s + from), count);
        column += count;
        from += count;
    }
    return from;
}

template <class Out>
void QuotedPrintable<Out>::put(const char* text, std::size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t j = 0;
    if (heldCount > 0) {
        // The bytes held, with what this piece tells of the bytes after them.
        unsigned char window[2 * lookahead];
        std::memcpy(window, held, heldCount);
        const std::size_t take = std::min(n, lookahead);
        std::memcpy(window + heldCount, s, take);
        const std::size_t known = heldCount + take;
        std::size_t i = 0;
        while (i < heldCount && i + lookahead < known)
            i += encodeAt(window, i, known, false);
        if (i < heldCount) {  // this piece is short: all of it is in the window
            heldCount = known - i;
            std::memmove(held, window + i, heldCount);
            return;
        }
        j = i - heldCount;  // a CR LF across the two took this piece's first byte
        heldCount = 0;
    }
    while (j + lookahead < n) {
        // A run of plain bytes goes whole, but a blank at its end, which
        // what follows decides.
        std::size_t end = plainRun(s, j, n);
        if (end > j && (s[end - 1] == ' ' || s[end - 1] == '\t'))
            --end;
        j = plainBytes(s, j, std::min(end, n - lookahead), n);
        if (j + lookahead < n)
            j += encodeAt(s, j, n, false);
    }
    heldCount = n - j;
    std::memcpy(held, s + j, heldCount);
}

template <class Out>
void QuotedPrintable<Out>::fill(char c, std::size_t count)
{
    char run[64];
    std::memset(run, c, sizeof run);
    for (; count > sizeof run; count -= sizeof run)
        put(run, sizeof run);
    put(run, count);
}

template <class Out>
void QuotedPrintable<Out>::finish()
{
    for (std::size_t i = 0; i < heldCount;)
        i += encodeAt(held, i, heldCount, true);
    heldCount = 0;
}

template class QuotedPrintable<MailStream>;
template class QuotedPrintable<ByteCount>;

namespace {

// The longest line of an encoded subject, "Subject: " included.
constexpr std::size_t longestEncodedLine = 76;

} // namespace

std::uint64_t base64Size(std::uint64_t count)
{
    const std::uint64_t characters = (count + 2) / 3 * 4;
    return characters + (characters + base64Width - 1) / base64Width;
}

void writeBase64(MailStream& out, std::string_view bytes)
{
    // As many whole lines as the stream's buffer holds at a time.
    const std::size_t piece = std::max<std::size_t>(1, out.capacity() / (base64Width + 1)) * base64LineBytes;
    while (!bytes.empty()) {
        const std::string_view part = bytes.substr(0, piece);
        char* const at = out.room(static_cast<std::size_t>(base64Size(part.size())));
        out.advance(encodeBase64(at, part));
        bytes.remove_prefix(part.size());
    }
}

std::string encodedSubjectLines(std::string_view subject, std::string_view charset)
{
    const std::string open = "=?" + std::string(charset) + "?Q?";
    const std::size_t wordRoom = open.size() + std::strlen("?=");
    // The first word follows "Subject: ", the others a space.
    std::size_t room = longestEncodedLine - std::strlen("Subject: ") - wordRoom;
    const bool utf8 = setting::isUtf8(charset);
    std::string lines = "Subject:";
    std::string word;
    const auto endWord = [&] {
        lines.append(" ").append(open).append(word).append("?=");
        word.clear();
    };
    for (std::size_t i = 0; i < subject.size();) {
        std::size_t end = i + 1;
        if (utf8)
            while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
                ++end;
        std::string letter;
        for (; i < end; ++i) {
            const auto c = static_cast<unsigned char>(subject[i]);
            if (c == ' ')
                letter += '_';
            else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::strchr("!*+-/", c) != nullptr)
                letter += static_cast<char>(c);
            else
                appendHex(letter, c, '=');
        }
        if (!word.empty() && word.size() + letter.size() > room) {
            endWord();
            lines += '\n';
            room = longestEncodedLine - std::strlen(" ") - wordRoom;
        }
        word += letter;
    }
    endWord();
    return lines + "\n";
}

std::string dispositionLine(std::string_view filename)
{
    // The RFC 2231 value comes first: readers that know it take it whatever
    // the order, and some (Python's email package) take the first name they
    // find.
    const auto printable = [](char c) { return c >= ' ' && c <= '~'; };
    // Readers decode an encoded word ("=?") even inside a parameter, and
    // would show another name than the one sent: such a name goes as an
    // RFC 2231 value too, which no reader decodes further.
    std::string line = "Content-Disposition: attachment; ";
    if (!std::all_of(filename.begin(), filename.end(), printable) ||
        filename.find("=?") != std::string_view::npos) {
        line += "filename*=UTF-8''";
        for (const char c : filename) {
            const auto b = static_cast<unsigned char>(c);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos)
                line += c;
            else
                appendHex(line, b, '%');
        }
        line += ";\n ";
    }
    // The fallback: each run of bytes beyond printable ASCII and of "=?" as
    // one "_".
    line += "filename=\"";
    bool inRun = false;
    for (std::size_t i = 0; i < filename.size(); ++i) {
        const char c = filename[i];
        const bool replaced = !printable(c) || filename.substr(i, 2) == "=?";
        if (replaced) {
            if (!inRun)
                line += '_';
            inRun = true;
            if (printable(c))
                ++i;  // the "?" of "=?"
            continue;
        }
        inRun = false;
        if (c == '"' || c == '\\')
            line += '\\';
        line += c;
    }
    return line + "\"\n";
}

long boundaryTakenBy(std::string_view head)
{
    const std::size_t lead = 2 + boundaryPrefix.size();
    if (head.size() < lead + boundaryDigits || head.substr(0, 2) != "--" ||
        head.substr(2, boundaryPrefix.size()) != boundaryPrefix)
        return -1;
    long number = 0;
    for (const char c : head.substr(lead, boundaryDigits)) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::string boundaryAvoiding(std::vector<std::uint32_t>& taken)
{
    std::sort(taken.begin(), taken.end());
    std::uint32_t number = 0;
    for (const std::uint32_t t : taken)
        if (t == number)
            ++number;
        else if (t > number)
            break;
    std::string digits = std::to_string(number);
    digits.insert(0, boundaryDigits - digits.size(), '0');
    return std::string(boundaryPrefix) + digits;
}
