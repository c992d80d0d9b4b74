// The challenge a form's page solves in the visitor's browser before it
// sends the form: ALTCHA's proof of work (version 2: PBKDF2/SHA-256, the
// deterministic mode), made for a GET of the form and checked when the form
// is posted, with the form's key; a solved challenge is used once
// (registry.h). Off unless the form's wrapper names a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postern/answer.h"
#include "postern/message.h"
#include "postern/settings.h"

// The form field the solved challenge comes in, as ALTCHA's widget names it.
inline constexpr std::string_view challengeField = "altcha";

// ALTCHA's two secrets, made from the bytes of the form's key file: the
// lowercase hex of HMAC-SHA-256 keyed with those bytes over the text
// "postern challenge signature" (for the challenge's signature) and over
// "postern challenge key signature" (for the key signature).
struct ChallengeKey {
    std::string signatureSecret;
    std::string keySecret;
};

// The out-of-line parts of the three calls below, which a form without a
// challenge never reaches, so that its start-up touches none of this room.
std::string readChallengeKey(const Settings& form, ChallengeKey& key);
bool isGet();
std::optional<Refusal> checkSolvedChallenge(const Settings& form, const ChallengeKey& key,
                                            std::vector<Field>& fields);

// Makes `key` from the key file of a form with a challenge (32 to 4096
// bytes); answers why the file cannot serve, or empty. A form without a
// challenge reads nothing.
inline std::string loadChallengeKey(const Settings& form, ChallengeKey& key)
{
    return form.challengeKey.empty() ? std::string() : readChallengeKey(form, key);
}

// Whether the request asks for a challenge: a GET of a form that has one.
inline bool challengeAsked(const Settings& form)
{
    return !form.challengeKey.empty() && isGet();
}

// A fresh challenge as JSON, good for the form's lifetime from `now`; or
// why none could be made.
std::optional<Refusal> makeChallenge(const Settings& form, const ChallengeKey& key, std::int64_t now,
                                     std::string& json);

// A solved challenge as sent: its parameters as ALTCHA signs them (its own
// JSON, keys sorted, no spaces), its signature and the parts postern checks.
struct Payload {
    std::string parameters;
    std::string signature;
    std::int64_t expiresAt = 0;
    std::string keyPrefix;
    std::string keySignature;
    std::string derivedKey;
};

// Reads the field's text, base64 of JSON, into `payload`; answers nullptr,
// or why it is no solved challenge, in the words the refusal shows.
const char* readPayload(std::string_view text, Payload& payload);

// Checks a payload read whole: live at `now`, signed with `key`, solved;
// answers nullptr, or why not, in the refusal's words.
const char* checkPayload(const Payload& payload, const ChallengeKey& key, std::int64_t now);

// Checks the solved challenge a form of a form with a challenge carries, and
// records it as used; its field is then left out of the mail. Answers the
// refusal of a form without one, or with one that does not pass.
inline std::optional<Refusal> checkChallenge(const Settings& form, const ChallengeKey& key, std::vector<Field>& fields)
{
    return form.challengeKey.empty() ? std::nullopt : checkSolvedChallenge(form, key, fields);
}
