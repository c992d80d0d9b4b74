#include "postern/challenge.h"

#include <fcntl.h>
#include <nettle/base16.h>
#include <nettle/base64.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "errorlog/errorlog.h"
#include "postern/registry.h"

namespace {

using Json = nlohmann::json;

// Why a form's challenge does not pass, as its page and its log line say it.
namespace reason {
constexpr const char* none = "no solved challenge came with it";
constexpr const char* tooLong = "the challenge is too long";
constexpr const char* notBase64 = "the challenge is not base64";
constexpr const char* notJson = "the challenge is not JSON";
constexpr const char* incomplete = "the challenge is incomplete";
constexpr const char* expired = "the challenge has expired";
constexpr const char* forged = "the challenge was not made by this server";
constexpr const char* wrong = "the solution is wrong";
constexpr const char* used = "the challenge was already used";
} // namespace reason

// A payload is some 700 bytes; one past this is none of ALTCHA's.
constexpr std::size_t longestPayload = 16384;

constexpr std::size_t keyLength = 32;  // the derived key's bytes
constexpr std::size_t randomLength = 16;  // the nonce's and the salt's
constexpr std::size_t shortestKey = 32;
constexpr std::size_t longestKey = 4096;

using Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;

template <class Bytes>
std::string hex(const Bytes& bytes, std::size_t length)
{
    std::string out(BASE16_ENCODE_LENGTH(length), '\0');
    base16_encode_update(out.data(), length, reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return out;
}

Digest hmac(std::string_view secret, const void* data, std::size_t length)
{
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, secret.size(), reinterpret_cast<const std::uint8_t*>(secret.data()));
    hmac_sha256_update(&context, length, static_cast<const std::uint8_t*>(data));
    Digest digest;
    hmac_sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

std::string hmacHex(std::string_view secret, std::string_view data)
{
    const Digest digest = hmac(secret, data.data(), data.size());
    return hex(digest, digest.size());
}

// Equal texts of one length, compared in a time that does not depend on
// where they differ.
bool sameSecretly(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Fills `bytes` from the kernel's random source; false when it cannot.
bool randomBytes(void* bytes, std::size_t length)
{
    auto* at = static_cast<unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t got = getrandom(at, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// A counter drawn evenly from [cost, 2 x cost), as ALTCHA's examples draw it.
bool drawCounter(unsigned cost, std::uint32_t& counter)
{
    const std::uint64_t range = cost;
    const std::uint64_t limit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % range;
    std::uint32_t drawn = 0;
    do {
        if (!randomBytes(&drawn, sizeof drawn))
            return false;
    } while (drawn >= limit);
    counter = static_cast<std::uint32_t>(cost + drawn % range);
    return true;
}

// ALTCHA's canonical JSON: keys sorted, no spaces; the library's own
// objects keep their keys sorted. A text that is not UTF-8 cannot come from
// the parser, and would only fail the signature.
std::string canonical(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, const char* name, Json::value_t type)
{
    const auto found = object.find(name);
    return found != object.end() && found->type() == type ? &*found : nullptr;
}

const std::string* textOf(const Json& object, const char* name)
{
    const Json* found = member(object, name, Json::value_t::string);
    return found != nullptr ? found->get_ptr<const std::string*>() : nullptr;
}

} // namespace

std::string readChallengeKey(const Settings& form, ChallengeKey& key)
{
    const std::string path(form.challengeKey);
    const auto fault = [&](const std::string& why) { return "--challenge-key " + log_quoted(path) + " " + why; };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fault(std::string("cannot be read: ") + std::strerror(errno));
    std::array<unsigned char, longestKey + 1> bytes{};
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return fault(std::string("cannot be read: ") + std::strerror(error));
        }
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    std::string why;
    if (size < shortestKey)
        why = "holds fewer than 32 bytes";
    else if (size > longestKey)
        why = "holds more than 4096 bytes";
    else {
        const std::string_view secret(reinterpret_cast<const char*>(bytes.data()), size);
        key.signatureSecret = hmacHex(secret, "postern challenge signature");
        key.keySecret = hmacHex(secret, "postern challenge key signature");
    }
    explicit_bzero(bytes.data(), bytes.size());
    return why.empty() ? why : fault(why);
}

bool isGet()
{
    const char* method = std::getenv("REQUEST_METHOD");
    return method != nullptr && std::strcmp(method, "GET") == 0;
}

std::optional<Refusal> makeChallenge(const Settings& form, const ChallengeKey& key, std::int64_t now,
                                     std::string& json)
{
    std::array<std::uint8_t, randomLength> nonce{};
    std::array<std::uint8_t, randomLength> salt{};
    std::uint32_t counter = 0;
    if (!randomBytes(nonce.data(), nonce.size()) || !randomBytes(salt.data(), salt.size()) ||
        !drawCounter(form.challengeCost, counter))
        return Refusal{Fault::challengeStore, std::string("cannot draw random bytes: ") + std::strerror(errno)};

    // The key a browser derives from the nonce and the counter, four bytes
    // big-endian, with the salt: its first half is the prefix it looks for.
    const std::array<std::uint8_t, 4> counterBytes = {
        static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    std::array<std::uint8_t, randomLength + counterBytes.size()> password{};
    std::copy(nonce.begin(), nonce.end(), password.begin());
    std::copy(counterBytes.begin(), counterBytes.end(), password.begin() + randomLength);
    std::array<std::uint8_t, keyLength> derived{};
    pbkdf2_hmac_sha256(password.size(), password.data(), form.challengeCost, salt.size(), salt.data(),
                       derived.size(), derived.data());
    const Digest keySignature = hmac(key.keySecret, derived.data(), derived.size());

    const Json parameters = {
        {"algorithm", "PBKDF2/SHA-256"},
        {"cost", form.challengeCost},
        {"expiresAt", now + form.challengeExpires},
        {"keyLength", keyLength},
        {"keyPrefix", hex(derived, keyLength / 2)},
        {"keySignature", hex(keySignature, keySignature.size())},
        {"nonce", hex(nonce, nonce.size())},
        {"salt", hex(salt, salt.size())},
    };
    const std::string signedText = canonical(parameters);
    json = "{\"parameters\":" + signedText + ",\"signature\":\"" + hmacHex(key.signatureSecret, signedText) + "\"}";
    return std::nullopt;
}

const char* readPayload(std::string_view text, Payload& payload)
{
    if (text.size() > longestPayload)
        return reason::tooLong;
    std::string decoded(BASE64_DECODE_LENGTH(text.size()), '\0');
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::size_t length = 0;
    if (base64_decode_update(&context, &length, reinterpret_cast<std::uint8_t*>(decoded.data()), text.size(),
                             text.data()) == 0 ||
        base64_decode_final(&context) == 0)
        return reason::notBase64;
    decoded.resize(length);

    const Json root = Json::parse(decoded, nullptr, false);
    if (root.is_discarded())
        return reason::notJson;
    if (!root.is_object())
        return reason::incomplete;
    const Json* challenge = member(root, "challenge", Json::value_t::object);
    const Json* solution = member(root, "solution", Json::value_t::object);
    const Json* parameters = challenge != nullptr ? member(*challenge, "parameters", Json::value_t::object) : nullptr;
    if (parameters == nullptr || solution == nullptr)
        return reason::incomplete;
    const std::string* signature = textOf(*challenge, "signature");
    const std::string* keyPrefix = textOf(*parameters, "keyPrefix");
    const std::string* keySignature = textOf(*parameters, "keySignature");
    const std::string* derivedKey = textOf(*solution, "derivedKey");
    const auto expiresAt = parameters->find("expiresAt");
    if (signature == nullptr || keyPrefix == nullptr || keySignature == nullptr || derivedKey == nullptr ||
        expiresAt == parameters->end() || !expiresAt->is_number_integer() ||
        (expiresAt->is_number_unsigned() &&
         expiresAt->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return reason::incomplete;
    payload.parameters = canonical(*parameters);
    payload.signature = *signature;
    payload.expiresAt = expiresAt->get<std::int64_t>();
    payload.keyPrefix = *keyPrefix;
    payload.keySignature = *keySignature;
    payload.derivedKey = *derivedKey;
    return nullptr;
}

const char* checkPayload(const Payload& payload, const ChallengeKey& key, std::int64_t now)
{
    if (now > payload.expiresAt)
        return reason::expired;
    if (!sameSecretly(payload.signature, hmacHex(key.signatureSecret, payload.parameters)))
        return reason::forged;
    // The derived key the solution found: its prefix is the one asked for,
    // and its signature, which the challenge carries, is this key's.
    const std::string_view derived = payload.derivedKey;
    if (derived.size() != 2 * keyLength || !isLowerHex(derived) || payload.keyPrefix.empty() ||
        derived.substr(0, payload.keyPrefix.size()) != payload.keyPrefix)
        return reason::wrong;
    std::array<std::uint8_t, keyLength> bytes{};
    base16_decode_ctx context;
    base16_decode_init(&context);
    std::size_t length = 0;
    base16_decode_update(&context, &length, bytes.data(), derived.size(), derived.data());
    const Digest signature = hmac(key.keySecret, bytes.data(), bytes.size());
    return sameSecretly(payload.keySignature, hex(signature, signature.size())) ? nullptr : reason::wrong;
}

std::optional<Refusal> checkSolvedChallenge(const Settings& form, const ChallengeKey& key,
                                            std::vector<Field>& fields)
{
    const auto refused = [](const char* why) {
        return Refusal{Fault::challenge, std::string("challenge refused: ") + why + "; not mailed", {why}};
    };
    const auto sent = std::find_if(fields.begin(), fields.end(), [](const Field& field) {
        return field.name == challengeField && field.file == nullptr;
    });
    if (sent == fields.end() || sent->value.empty())
        return refused(reason::none);
    Payload payload;
    const std::int64_t now = std::time(nullptr);
    if (const char* why = readPayload(sent->value, payload); why != nullptr)
        return refused(why);
    if (const char* why = checkPayload(payload, key, now); why != nullptr)
        return refused(why);
    std::string failure;
    switch (recordChallenge(form.challengeRegistry, payload.signature, payload.expiresAt, now, failure)) {
    case Recorded::used:
        return refused(reason::used);
    case Recorded::failed:
        return Refusal{Fault::challengeStore,
                       "cannot record a challenge in the registry " + log_quoted(form.challengeRegistry) + ": " + failure};
    case Recorded::fresh:
        break;
    }
    std::erase_if(fields, [](const Field& field) { return field.name == challengeField; });
    return std::nullopt;
}
