#include "postern/request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errorlog/errorlog.h"
#include "formdecode/letters.h"

namespace {

// stdio's buffer for the body: a read for each 64 KiB of it, not for each
// 4 KiB page (glibc sizes its own by the page and takes no other size
// without a buffer).
char bodyBuffer[1 << 16];

// The room a field's buffer reserves at first: typical fields fit in it.
constexpr std::size_t posternBlock = 1024;

// The log's words for a request variable that is not `wanted`.
std::string notWanted(const char* what, const char* value, const char* wanted)
{
    if (value == nullptr)
        return std::string(what) + " not set";
    return std::string(what) + " " + log_quoted(value) + " is not " + wanted;
}

// Whether `type` is a URL-encoded form's with one parameter, a charset
// naming `charset` (in any letter case, quoted or not), as jQuery, axios and
// many scripts send it: taken as the type alone where the form says which
// charset its pages send.
bool formTypeWithCharset(std::string_view type, std::string_view charset)
{
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    if (charset.empty() || type.substr(0, form.size()) != form)
        return false;
    std::string_view rest = type.substr(form.size());
    const auto skipBlanks = [&] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
    };
    skipBlanks();
    if (rest.empty() || rest.front() != ';')
        return false;
    rest.remove_prefix(1);
    skipBlanks();
    if (!same_name(rest.substr(0, 8), "charset="))
        return false;
    rest.remove_prefix(8);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
        rest = rest.substr(1, rest.size() - 2);
    return same_name(rest, charset);
}

std::string shown(const char* value)
{
    return value != nullptr ? value : "";
}

Refusal tooManyFields()
{
    return {Fault::tooManyFields, "more than " + std::to_string(maxFields) + " fields in the form",
            {std::to_string(maxFields)}};
}

// Reads and decodes every field of a URL-encoded body, in body order.
std::optional<Refusal> readFields(Body& body, Form& sent)
{
    const int length = body.left;
    while (body.left > 0 && !at_end(stdin)) {
        if (sent.entries.size() == maxFields)
            return tooManyFields();
        const int before = body.left;
        std::string value = fmakeword(stdin, '&', body.left, posternBlock);
        // The counter went down for every read, and a read that met the
        // end brought no byte.
        sent.bytes += static_cast<std::uint64_t>(before - body.left) - (at_end(stdin) ? 1 : 0);
        plustospace(value);
        unescape_url(value);
        std::string name = makeword(value, '=');
        sent.entries.push_back({std::move(name), std::move(value)});
    }
    // A body that ended before its CONTENT_LENGTH is mailed as it was read.
    if (at_end(stdin))
        sent.promised = static_cast<std::uint64_t>(length);
    for (const auto& entry : sent.entries)
        sent.fields.push_back({entry.name, entry.value});
    return std::nullopt;
}

// The room a multipart body gets at first: a form and its files fit in it,
// read straight in; a larger CONTENT_LENGTH is believed only as the bytes
// arrive.
constexpr std::size_t firstRoom = std::size_t{8} << 20;

// A multipart body whole: CONTENT_LENGTH's bytes, or as many as come, in
// room that is not cleared first.
void readWholeBody(Body& body, Form& sent)
{
    std::size_t room = std::min(static_cast<std::size_t>(std::max(body.left, 0)), firstRoom);
    sent.body.reset(new char[room]);
    std::size_t size = 0;
    while (body.left > 0 && !at_end(stdin)) {
        if (size == room) {
            room *= 2;
            std::unique_ptr<char[]> larger(new char[room]);
            std::memcpy(larger.get(), sent.body.get(), size);
            sent.body = std::move(larger);
        }
        const std::size_t want = std::min(static_cast<std::size_t>(body.left), room - size);
        const std::size_t got = std::fread(sent.body.get() + size, 1, want, stdin);
        size += got;
        body.left -= static_cast<int>(got);
    }
    sent.bytes = size;
}

constexpr Fault fileFaults[] = {Fault::fileName, Fault::fileKind, Fault::fileBytes, Fault::fileLimit};

// The fields and files of a multipart body, in body order, each file checked
// against the form's rules.
std::optional<Refusal> readParts(const Settings& form, const std::string& boundary, Body& body, Form& sent)
{
    readWholeBody(body, sent);
    const MultipartFault fault =
        read_multipart({sent.body.get(), static_cast<std::size_t>(sent.bytes)}, boundary, maxFields, sent.parts);
    if (fault == MultipartFault::tooManyParts)
        return tooManyFields();
    if (fault != MultipartFault::none)
        return Refusal{Fault::notWhole, std::string("the form did not arrive whole: ") + multipart_fault_text(fault)};
    sent.files.reserve(sent.parts.size());  // the fields point at them
    std::uint64_t total = 0;
    for (const auto& part : sent.parts) {
        if (!part.isFile) {
            sent.fields.push_back({part.name, part.value});
            continue;
        }
        Attachment file{};
        std::string why;
        const FileFault refused = takeFile(part.filename, part.value, form.attachmentKinds, form.attachmentsMax,
                                           total, file, why);
        if (refused != FileFault::none)
            return Refusal{fileFaults[static_cast<int>(refused) - 1],
                           "file " + log_quoted(file.filename) + " " + why,
                           {std::string(file.filename), extensionsTaken(form.attachmentKinds),
                            std::to_string(form.attachmentsMax)}};
        sent.files.push_back(file);
        sent.fields.push_back({part.name, {}, &sent.files.back()});
    }
    return std::nullopt;
}

} // namespace

Body openBody()
{
    std::setvbuf(stdin, bodyBuffer, _IOFBF, sizeof bodyBuffer);
    const char* length = std::getenv("CONTENT_LENGTH");
    return {length != nullptr ? content_length(length) : 0};
}

void dropRest(Body& body)
{
    discard_rest(stdin, body.left);
    body.left = 0;
}

std::optional<Refusal> checkRequest(const Settings& form, std::string& boundary)
{
    const char* method = std::getenv("REQUEST_METHOD");
    if (method == nullptr || std::strcmp(method, "POST") != 0)
        return Refusal{Fault::method, notWanted("request method", method, "POST"), {shown(method)}};

    const char* type = std::getenv("CONTENT_TYPE");
    boundary.clear();
    if (type == nullptr ||
        (std::strcmp(type, "application/x-www-form-urlencoded") != 0 && !formTypeWithCharset(type, form.mailCharset))) {
        const bool files = form.attachmentKinds != 0;
        if (files && type != nullptr)
            boundary = multipart_boundary(type).value_or("");
        if (boundary.empty())
            return Refusal{Fault::contentType,
                           notWanted("content type", type,
                                     files ? "application/x-www-form-urlencoded or multipart/form-data with a "
                                             "boundary"
                                           : "application/x-www-form-urlencoded"),
                           {shown(type)}};
    }

    if (std::getenv("CONTENT_LENGTH") == nullptr)
        return Refusal{Fault::noLength, "content length not set"};
    return std::nullopt;
}

std::optional<Refusal> readForm(const Settings& form, const std::string& boundary, Body& body, Form& sent)
{
    return boundary.empty() ? readFields(body, sent) : readParts(form, boundary, body, sent);
}

bool trapFilled(const Settings& form, const std::vector<Field>& fields)
{
    return !form.trapField.empty() && std::any_of(fields.begin(), fields.end(), [&](const Field& field) {
               return field.name == form.trapField && (field.file != nullptr || !field.value.empty());
           });
}

void dropTrapField(const Settings& form, std::vector<Field>& fields)
{
    if (!form.trapField.empty())
        std::erase_if(fields, [&](const Field& field) { return field.name == form.trapField; });
}
