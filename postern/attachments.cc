#include "postern/attachments.h"

#include "formdecode/letters.h"

namespace {

// Valid UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF) without a NUL byte.
bool isUtf8Text(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = utf8_letter(text);
        if (length == 0 || text[0] == '\0')
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// Whether `name` holds, in UTF-8, one of the controls that make a reader
// show its letters in another order than they are (U+202A to U+202E, U+2066
// to U+2069): "cv\u202Efdp.exe" is shown as "cvexe.pdf".
bool reordersLetters(std::string_view name)
{
    for (std::size_t i = 0; i + 2 < name.size(); ++i) {
        if (name[i] != '\xE2')
            continue;
        const auto second = static_cast<unsigned char>(name[i + 1]);
        const auto third = static_cast<unsigned char>(name[i + 2]);
        if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9))
            return true;
    }
    return false;
}

} // namespace

FileFault takeFile(std::string_view filename, std::string_view bytes, unsigned kinds, std::uint64_t most,
                   std::uint64_t& total, Attachment& file, std::string& why)
{
    file = {lastComponent(filename), nullptr, bytes};
    if (file.filename.size() > longestFileName) {
        why = "has a name longer than " + std::to_string(longestFileName) + " bytes";
        return FileFault::name;
    }
    if (reordersLetters(file.filename)) {
        why = "holds a control that reorders the letters of its name";
        return FileFault::kind;
    }
    file.kind = kindOfName(file.filename, kinds);
    if (file.kind == nullptr) {
        why = "is not of a kind the form takes";
        return FileFault::kind;
    }
    if (!beginsAs(*file.kind, bytes)) {
        why = "does not begin as a ." + std::string(file.kind->extension) + " file does";
        return FileFault::bytes;
    }
    total += bytes.size();
    if (total > most) {
        why = "takes the files to " + std::to_string(total) + " bytes, past the form's limit of " +
              std::to_string(most);
        return FileFault::limit;
    }
    return FileFault::none;
}

std::string extensionsTaken(unsigned kinds)
{
    std::string list;
    for (std::size_t i = 0; i < std::size(fileKinds); ++i)
        if ((kinds & kindBit(i)) != 0)
            list.append(list.empty() ? "." : ", .").append(fileKinds[i].extension);
    return list;
}

std::string_view lastComponent(std::string_view filename)
{
    const std::size_t slash = filename.find_last_of("/\\");
    return slash == std::string_view::npos ? filename : filename.substr(slash + 1);
}

const FileKind* kindOfName(std::string_view name, unsigned bits)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return nullptr;
    for (std::size_t i = 0; i < std::size(fileKinds); ++i)
        if ((bits & kindBit(i)) != 0 && same_name(name.substr(dot + 1), fileKinds[i].extension))
            return &fileKinds[i];
    return nullptr;
}

bool beginsAs(const FileKind& kind, std::string_view bytes)
{
    return kind.signature.empty() ? isUtf8Text(bytes) : bytes.substr(0, kind.signature.size()) == kind.signature;
}
