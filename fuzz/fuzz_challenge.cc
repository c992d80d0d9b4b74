// The reader of a solved challenge, over hostile fields: whatever the text,
// it ends within its bound, says why it refuses in one of its own words, and
// a payload it reads has parameters that read back as the same canonical
// JSON, so that what is signed is what is checked; and the check of a payload
// read, against the secrets of the request table's test key (the corpus
// holds a payload it passes), ends whatever the payload holds.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "postern/challenge.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::string_view reasons[] = {"the challenge is too long", "the challenge is not base64",
                                    "the challenge is not JSON", "the challenge is incomplete"};

// The base64 of `text`, so that a payload's parameters can be read again.
std::string base64(std::string_view text)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += letters[(bits >> count) & 63];
        }
    }
    if (count > 0)
        out += letters[(bits << (6 - count)) & 63];
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}

// A text that stands in JSON as it is: printable ASCII, no quote or backslash.
bool plain(std::string_view text)
{
    for (const char c : text)
        if (c < ' ' || c > '~' || c == '"' || c == '\\')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Payload payload;
    const char* why = readPayload(text, payload);
    if (why != nullptr) {
        bool known = false;
        for (const auto reason : reasons)
            known = known || reason == why;
        check(known);
        return 0;
    }
    // The parameters as signed read back as themselves.
    const std::string again = "{\"challenge\":{\"parameters\":" + payload.parameters + ",\"signature\":\"" +
                              payload.signature + "\"},\"solution\":{\"derivedKey\":\"" + payload.derivedKey + "\"}}";
    Payload reread;
    if (plain(payload.signature) && plain(payload.derivedKey)) {
        check(readPayload(base64(again), reread) == nullptr || again.size() * 4 / 3 > 16384);
        check(reread.parameters.empty() || reread.parameters == payload.parameters);
    }
    // The secrets of the key postern/CMakeLists.txt writes for the tests.
    const ChallengeKey key{"c3d52643969733c5319d9a55afcf4a1cb42eab72bab3d35c9cc32ee382946c7a",
                           "3e624ab34dc28cffbd9e6047a8a233a470dd3ec20e5192b9e2d86304d39c9d74"};
    checkPayload(payload, key, 1700000000);
    return 0;
}
