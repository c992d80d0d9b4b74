// What postern answers: the success page, the thank-you redirect, and one
// table of the refusals and failures, each with its status, its sentence
// written once as plain text, from which both its page and its JSON are
// made, and its line in the server's error log. A script that posts with
// fetch() and asks for JSON gets JSON with the row's real status; a page is
// always 200, as it has always been.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "postern/settings.h"

// The rows of the table.
enum class Fault {
    badArguments,   // the wrapper's command line
    method,         // not POST
    contentType,    // not a form's
    noLength,       // no CONTENT_LENGTH
    tooManyFields,  // more than maxFields
    notWhole,       // a multipart body cut or malformed
    fileName,       // a file's name too long
    fileKind,       // a kind the form does not take
    fileBytes,      // not what its name says
    fileLimit,      // the files past the form's limit
    mailTooLarge,   // the mail past its bound
    noMemory,       // memory ran out
    noPipe,         // no pipe or process for the mailer
    mailer,         // the mailer failed
    mailerTimeout,  // the mailer did not finish in time
    challenge,      // no solved challenge of this form's, or one used before
    challengeStore, // no challenge made or recorded: randomness, the registry
    missingFields,  // a field the form requires is missing or blank
    notAnAddress,   // the form's address field holds no plain address
    noRecipient,    // the form's recipient field picks none of its recipients
};

// A refusal or a failure: its row, its cause for the log, the texts its
// sentence shows, in order, and the form's fields it is about, which JSON
// lists beside the sentence for a script to mark.
struct Refusal {
    Fault fault;
    std::string cause;
    std::vector<std::string> shown = {};
    std::vector<std::string> fields = {};
};

// How this request is answered, decided once from the form's settings and
// the request's headers.
struct Answering {
    bool json = false;           // the form answers scripts in JSON, and this request asks for it
    std::string_view origin;     // the other origin allowed to read the answer, when the request comes from it
    std::string_view thanksUrl;  // the form's own page after a delivery, or empty
    std::string webmaster;       // whom the error pages name, as a page shows it
};
Answering answering(const Settings& form, std::string_view hostname);

// Writes `refusal`'s line to the server's error log: its cause, and for a
// refusal of what a visitor sent, the remote address.
void logRefusal(const Refusal& refusal);

// Writes the log line of a form that is not mailed, since a robot sent it:
// `why`, and the remote address.
void logRobot(std::string_view why);

// Writes the log line of a URL-encoded form that ended after `read` of the
// `promised` bytes its CONTENT_LENGTH promised and was mailed as it was read,
// with the remote address.
void logCutShort(std::uint64_t read, std::uint64_t promised);

// Writes the answer to `refusal`: its page, or its JSON.
void writeRefusal(const Answering& how, const Refusal& refusal);

// Writes the answer to a GET of a form's challenge: `challenge` (a JSON
// object), never to be cached.
void writeChallenge(const Answering& how, std::string_view challenge);

// Writes the answer after a delivery: the success page, a 303 to the form's
// thank-you page, or {"ok":true} with that page as "next". A mail that the
// form's spool holds after the mailer failed is `queued`: on its way all
// the same, with the same page; in JSON 202 Accepted and "queued":true.
void writeSuccess(const Answering& how, bool queued = false);

// Whether an Accept header lists application/json (in any letter case) with
// a quality above 0. A browser's own form post lists text/html and */*: not
// JSON.
bool acceptsJson(std::string_view accept);

// `text` as a JSON string, its quotes included: a double quote, a backslash,
// control characters and < > & ' escaped (\" \\ \n \u00XX), so that nothing
// in it can end the string or become markup where a script puts it; letters
// of valid UTF-8 kept, any other byte beyond ASCII as U+FFFD.
std::string jsonString(std::string_view text);

