// A form's settings: the rows of settings.def, each read from its text (the
// site's compiled-in default, or the option of the form's wrapper) by the
// reader the row names. One reader a kind of setting, the same when CMake
// checks the site's defaults, when postern is compiled and when a request
// comes.
#pragma once

#include <cstdint>
#include <string_view>

#include "formdecode/letters.h"
#include "postern/attachments.h"

// The readers: each takes a setting's text into `value`, and answers
// nullptr, or why the text cannot be that setting. An empty text (the
// setting off) passes each of them but the numbers (seconds, bytes, messages, days).
namespace setting {

constexpr bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A text that goes into a header or a page: one line.
constexpr const char* text(std::string_view text, std::string_view& value)
{
    value = text;
    return hasLineBreak(text) ? "holds a line break" : nullptr;
}

constexpr bool isAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Characters of an address's kind and single inner dots.
constexpr bool isDotAtom(std::string_view text)
{
    bool afterDot = true;  // no dot first
    for (const char c : text) {
        if (c == '.') {
            if (afterDot)
                return false;
            afterDot = true;
        } else if (isAtext(c)) {
            afterDot = false;
        } else {
            return false;
        }
    }
    return !afterDot;  // nor last, nor an empty text
}

// One plain address, local@domain of dot-atoms, no more than mail allows
// (254 octets, 64 in the local part), and no encoded word a reader might
// decode.
constexpr bool isPlainAddress(std::string_view text)
{
    const std::size_t at = text.find('@');
    return text.size() <= 254 && at != std::string_view::npos && at <= 64 && isDotAtom(text.substr(0, at)) &&
           isDotAtom(text.substr(at + 1)) && text.find("=?") == std::string_view::npos;
}

// The page after a delivery goes into a Location header and a link.
constexpr const char* thanksUrl(std::string_view url, std::string_view& value)
{
    value = url;
    if (url.empty())
        return nullptr;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7F')
            return "holds a space or a control character";
    const bool path = url == "/" || (url.size() > 1 && url[0] == '/' && url[1] != '/');
    const auto web = [&](std::string_view scheme) {
        return url.substr(0, scheme.size()) == scheme && url.size() > scheme.size() && url[scheme.size()] != '/';
    };
    return path || web("http://") || web("https://") ? nullptr : "is not a path or an http(s) URL";
}

// A whole number from 1 to `most`, without a leading 0; 0 when `text` is
// not one.
constexpr std::uint64_t wholeNumber(std::string_view text, std::uint64_t most)
{
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return 0;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n <= most ? n : 0;
}

// `text` is `prefix` in any letter case and then a number from `low` to `high`.
constexpr bool numbered(std::string_view text, std::string_view prefix, std::uint64_t low, std::uint64_t high)
{
    if (text.size() <= prefix.size() || !same_name(text.substr(0, prefix.size()), prefix))
        return false;
    const std::uint64_t n = wholeNumber(text.substr(prefix.size()), high);
    return n >= low;
}

constexpr bool isUtf8(std::string_view charset)
{
    return same_name(charset, "UTF-8");
}

// The mail's character set: UTF-8, or a set of one byte a letter, the only
// sets in which the gateway can tell where a letter ends when it cuts an
// encoded subject into words.
constexpr const char* mailCharset(std::string_view name, std::string_view& value)
{
    value = name;
    if (name.empty() || isUtf8(name) || same_name(name, "US-ASCII") || same_name(name, "KOI8-R") ||
        same_name(name, "KOI8-U") || (numbered(name, "ISO-8859-", 1, 16) && !same_name(name, "ISO-8859-12")) ||
        numbered(name, "windows-", 1250, 1258))
        return nullptr;
    return "is not UTF-8, US-ASCII, ISO-8859-n, windows-125n, KOI8-R or KOI8-U";
}

// The envelope sender is the mailer's argument after -f: a plain address,
// which cannot be taken for an option.
constexpr const char* envelopeSender(std::string_view address, std::string_view& value)
{
    value = address;
    if (address.empty())
        return nullptr;
    if (address[0] == '-')
        return "begins with \"-\"";
    return isPlainAddress(address) ? nullptr : "is not a plain address";
}

inline constexpr unsigned longestTimeout = 3600;

// The mailer's deadline: whole seconds from 1 to longestTimeout.
constexpr const char* seconds(std::string_view text, unsigned& value)
{
    value = static_cast<unsigned>(wholeNumber(text, longestTimeout));
    return value != 0 ? nullptr : "is not a whole number of seconds from 1 to 3600";
}

// The kinds of file a form takes (kindBit): a list of extensions separated
// by commas (pdf,docx).
constexpr const char* fileExtensions(std::string_view list, unsigned& value)
{
    constexpr const char* fault = "is not a list of pdf, doc, docx, odt, rtf and txt, separated by commas";
    value = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view extension = list.substr(0, comma);
        bool known = false;
        for (std::size_t i = 0; i < std::size(fileKinds); ++i)
            if (same_name(extension, fileKinds[i].extension)) {
                value |= kindBit(i);
                known = true;
            }
        if (!known)
            return fault;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (comma != std::string_view::npos && list.empty())
            return fault;
    }
    return nullptr;
}

inline constexpr std::uint64_t mostBytes = 2147483647;  // a request body's CONTENT_LENGTH, at most

// A number of bytes from 1 to mostBytes.
constexpr const char* bytes(std::string_view text, std::uint64_t& value)
{
    value = wholeNumber(text, mostBytes);
    return value != 0 ? nullptr : "is not a whole number of bytes from 1 to 2147483647";
}

// A switch: on, off or empty (off), in any letter case. Its option takes no
// value: given, it is on.
constexpr const char* onOff(std::string_view text, bool& value)
{
    value = same_name(text, "on");
    return text.empty() || value || same_name(text, "off") ? nullptr : "is not ON or OFF";
}

// The origin of the site's own pages when they are served from another host
// or port than the gateway: http:// or https://, a host of letters, digits,
// dots and hyphens, and an optional port; nothing else, as a browser writes
// it in its Origin header.
constexpr const char* origin(std::string_view text, std::string_view& value)
{
    constexpr const char* fault = "is not http(s)://host with an optional :port";
    value = text;
    if (text.empty())
        return nullptr;
    std::string_view host;
    if (text.substr(0, 7) == "http://")
        host = text.substr(7);
    else if (text.substr(0, 8) == "https://")
        host = text.substr(8);
    else
        return fault;
    const std::size_t colon = host.find(':');
    const std::string_view port = colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
    host = host.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-')
        return fault;
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return fault;
    if (colon != std::string_view::npos && wholeNumber(port, 65535) == 0)
        return fault;
    return nullptr;
}

// A file or folder the wrapper names: an absolute path of one line, so
// that it means the same whatever folder the server starts the gateway in.
constexpr const char* filePath(std::string_view text, std::string_view& value)
{
    value = text;
    if (text.empty())
        return nullptr;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F')
            return "holds a control character";
    return text[0] == '/' ? nullptr : "is not an absolute path";
}

inline constexpr std::uint64_t mostChallengeCost = 100000;

// A challenge's cost: PBKDF2's iterations for each counter a browser tries,
// from 1 to mostChallengeCost (the counter is below twice the cost).
constexpr const char* challengeCost(std::string_view text, unsigned& value)
{
    value = static_cast<unsigned>(wholeNumber(text, mostChallengeCost));
    return value != 0 ? nullptr : "is not a whole number from 1 to 100000";
}

inline constexpr std::uint64_t longestChallenge = 86400;

// How long a challenge may be solved and sent: whole seconds from 1 to a day.
constexpr const char* challengeLifetime(std::string_view text, unsigned& value)
{
    value = static_cast<unsigned>(wholeNumber(text, longestChallenge));
    return value != 0 ? nullptr : "is not a whole number of seconds from 1 to 86400";
}

// How many messages a folder keeps: 1 to 1000000.
constexpr const char* messages(std::string_view text, unsigned& value)
{
    value = static_cast<unsigned>(wholeNumber(text, 1000000));
    return value != 0 ? nullptr : "is not a whole number of messages from 1 to 1000000";
}

// How many days a message is kept: 1 to 36500.
constexpr const char* days(std::string_view text, unsigned& value)
{
    value = static_cast<unsigned>(wholeNumber(text, 36500));
    return value != 0 ? nullptr : "is not a whole number of days from 1 to 36500";
}

inline constexpr std::size_t mostFieldNames = 64;

// Names of form fields separated by commas, at most mostFieldNames, none
// empty.
constexpr const char* fieldNames(std::string_view list, std::string_view& value)
{
    value = list;
    if (hasLineBreak(list))
        return "holds a line break";
    std::size_t count = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma == 0 || comma + 1 == list.size())
            return "is not a list of names separated by commas";
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (++count > mostFieldNames)
            return "names more than 64 fields";
    }
    return nullptr;
}

// The places a form may go: a key a form field may hold, and the address
// it stands for.
struct Recipient {
    std::string_view key;
    std::string_view address;
};
inline constexpr std::size_t mostRecipients = 32;
struct Recipients {
    Recipient entries[mostRecipients];
    std::size_t count;
};

// A key: letters, digits, "-" and "_".
constexpr bool isKey(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// KEY:ADDRESS, separated by commas, each added to those `value` holds.
constexpr const char* recipients(std::string_view list, Recipients& value)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view entry = list.substr(0, comma);
        const std::size_t colon = entry.find(':');
        const Recipient recipient{entry.substr(0, colon == std::string_view::npos ? 0 : colon),
                                  entry.substr(colon == std::string_view::npos ? entry.size() : colon + 1)};
        if (!isKey(recipient.key) || !isPlainAddress(recipient.address))
            return "is not KEY:ADDRESS, a key of letters, digits, - and _ and a plain address";
        for (std::size_t i = 0; i < value.count; ++i)
            if (value.entries[i].key == recipient.key)
                return "gives a key twice";
        if (value.count == mostRecipients)
            return "gives more than 32 recipients";
        value.entries[value.count++] = recipient;
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (comma != std::string_view::npos && list.empty())
            return "is not KEY:ADDRESS, a key of letters, digits, - and _ and a plain address";
    }
    return nullptr;
}

// The type of a setting that `read` reads.
template <class Read>
struct ReadInto;
template <class T>
struct ReadInto<const char* (*)(std::string_view, T&)> {
    using type = T;
};
template <auto read>
using ValueOf = typename ReadInto<decltype(read)>::type;

} // namespace setting

// The subject of a wrapper that gives none.
inline constexpr std::string_view defaultSubject = "HTML Fill-Out Form Output";

// A form's settings: the recipient and the subject from the wrapper's
// command line, and a member for each row of settings.def.
struct Settings {
    std::string_view recipient;
    std::string_view subject = defaultSubject;
// NOLINTNEXTLINE(bugprone-macro-parentheses): a member's name, not an expression
#define SETTING(variable, member, option, fallback, read, help) setting::ValueOf<&setting::read> member{};
#include "postern/settings.def"
#undef SETTING
};
