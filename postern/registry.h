// The registry of solved challenges, so that each is used once: a folder the
// wrapper names, holding a folder for each minute in which challenges
// expire, and in it an empty file named after each solved challenge's
// signature, made with an exclusive create. A minute's folder goes whole
// once its challenges have expired, a bounded part of it for each record,
// so that the registry holds only what is still live. Nothing else is ever
// written there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Recorded { fresh, used, failed };

// Records the challenge signed `signature` (hex) that expires at `expiresAt`,
// at `now`, in the registry `folder`, and removes expired entries first;
// `why` says why it failed.
Recorded recordChallenge(std::string_view folder, std::string_view signature, std::int64_t expiresAt,
                         std::int64_t now, std::string& why);
