// The files a form may send with it: their kinds, known by the extension of
// the file's name, and the rules a file must pass before it is attached. A
// file is attached only when its bytes are what its name says; the type the
// visitor's browser sent is never used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FileKind {
    std::string_view extension;
    std::string_view type;       // the mail's Content-Type for it
    std::string_view signature;  // empty: text, checked as UTF-8 without NUL bytes
};

inline constexpr FileKind fileKinds[] = {
    {"pdf", "application/pdf", "%PDF-"},
    {"doc", "application/msword", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},  // the compound-document signature
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04"},
    {"odt", "application/vnd.oasis.opendocument.text", "PK\x03\x04"},
    {"rtf", "application/rtf", "{\\rtf"},
    {"txt", "text/plain; charset=UTF-8", ""},
};

// The bit of a form's setting that stands for fileKinds[i].
constexpr unsigned kindBit(std::size_t i)
{
    return 1U << i;
}

// A file taken: the last component of its name as sent, its kind, and its
// bytes, where the form reader left them.
struct Attachment {
    std::string_view filename;
    const FileKind* kind;
    std::string_view bytes;
};

// The longest file name taken: the most that common file systems allow, and
// a header line of mail has room for once encoded.
inline constexpr std::size_t longestFileName = 255;

// Why a file is not taken.
enum class FileFault { none, name, kind, bytes, limit };

// The file `filename` with `bytes`, checked against a form that takes the
// kinds `kinds` (kindBit), `most` bytes of files together, of which `total`
// are taken already: its name, its kind, its first bytes, then the files'
// bytes together. A name that holds a control that reorders its letters as
// a reader shows them is of no kind the form takes: the name checked would
// not be the name shown. Answers the file as it is attached (`total` counts it),
// or why it is not; `why` says more, for the log.
FileFault takeFile(std::string_view filename, std::string_view bytes, unsigned kinds, std::uint64_t most,
                   std::uint64_t& total, Attachment& file, std::string& why);

// The extensions of `kinds`, as a page lists them: ".pdf, .docx".
std::string extensionsTaken(unsigned kinds);

// The last component of a file name as sent: a browser may send a whole
// Windows path.
std::string_view lastComponent(std::string_view filename);

// The kind of file `name` says it is, by its extension in any letter case,
// among the kinds of `bits` (kindBit); nullptr when it is none of them.
const FileKind* kindOfName(std::string_view name, unsigned bits);

// Whether `bytes` begin as a file of `kind` does; a text must be UTF-8 (or
// ASCII) without a NUL byte.
bool beginsAs(const FileKind& kind, std::string_view bytes);
