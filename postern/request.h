// The request: its method, content type and length checked, and the form
// it carries read, URL-encoded or multipart with files. Each check answers
// a refusal for the gateway to answer, or nothing; none writes a page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formdecode/formdecode.h"
#include "formdecode/multipart.h"
#include "postern/answer.h"
#include "postern/attachments.h"
#include "postern/message.h"
#include "postern/settings.h"

// The most fields a form may have.
inline constexpr std::size_t maxFields = 1024;

// The body on standard input: what is left of it to read, from
// CONTENT_LENGTH (0 when it is not set), counted down as it is read.
struct Body {
    int left = 0;
};
Body openBody();

// Reads what is left of the body and drops it, before an error page: under
// Apache's mod_cgid the body comes over a socket, and a program that ends
// with part of it unread loses its page to a reset.
void dropRest(Body& body);

// Checks the method, the content type and the length. Sets `boundary` to
// that of a multipart/form-data body, which a form that takes files may
// post, or leaves it empty for a URL-encoded one.
std::optional<Refusal> checkRequest(const Settings& form, std::string& boundary);

// A form as read: its fields in body order, where the reader left them (the
// decoded fields of a URL-encoded body; a multipart body whole, which its
// fields and files stay in), and its files.
struct Form {
    std::vector<FormEntry> entries;
    std::unique_ptr<char[]> body;
    std::vector<FormPart> parts;
    std::vector<Attachment> files;
    std::vector<Field> fields;
    std::uint64_t bytes = 0;  // of the body, read
    std::uint64_t promised = 0;  // of a URL-encoded body that ended early: the bytes CONTENT_LENGTH promised
};

// Reads the form of a request that checkRequest let through: every field,
// and every file checked against the form's rules.
std::optional<Refusal> readForm(const Settings& form, const std::string& boundary, Body& body, Form& sent);

// Whether the form fills the trap field its page hides from people: then a
// robot sent it.
bool trapFilled(const Settings& form, const std::vector<Field>& fields);

// Leaves the trap field out of the mail.
void dropTrapField(const Settings& form, std::vector<Field>& fields);
