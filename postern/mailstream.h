// Where a mail goes as it is written: a buffer of a fixed size, handed to a
// drain (the mailer's pipe) each time it fills and at the end, so that no
// copy of the whole mail is ever held.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

class MailStream {
public:
    // Takes bytes away; answers 0, or the error that stopped it. After an
    // error the stream drops what follows.
    using Drain = std::function<int(std::string_view bytes)>;

    // The smallest buffer a stream takes: a line of base64 and a few more.
    static constexpr std::size_t leastRoom = 128;

    MailStream(std::span<char> buffer, Drain drainTo)
        : start(buffer.data()), end(buffer.data() + buffer.size()), at(start), drain(std::move(drainTo))
    {
    }

    void put(const char* bytes, std::size_t count)
    {
        // A short text, as a form of short lines makes one a line: a few
        // fixed-size moves instead of a call to memcpy.
        if (count <= 16 && end - at >= 16) {
            putShort(bytes, count);
            return;
        }
        while (count > static_cast<std::size_t>(end - at)) {
            const auto part = static_cast<std::size_t>(end - at);
            std::memcpy(at, bytes, part);
            at = end;
            bytes += part;
            count -= part;
            flush();
        }
        std::memcpy(at, bytes, count);
        at += count;
    }
    void put(std::string_view text) { put(text.data(), text.size()); }

    // `count` spaces: an indent, after each line break of a value.
    void spaces(std::size_t count)
    {
        static constexpr std::string_view blanks = "                                ";
        static_assert(blanks.size() == 32);
        if (count <= blanks.size() && end - at >= static_cast<std::ptrdiff_t>(blanks.size())) {
            std::memcpy(at, blanks.data(), blanks.size());  // what passes `count` is written over next
            at += count;
            return;
        }
        fill(' ', count);
    }

    void fill(char c, std::size_t count)
    {
        while (count > static_cast<std::size_t>(end - at)) {
            count -= static_cast<std::size_t>(end - at);
            std::memset(at, c, static_cast<std::size_t>(end - at));
            at = end;
            flush();
        }
        std::memset(at, c, count);
        at += count;
    }

    void byte(char c)
    {
        if (at == end)
            flush();
        *at++ = c;
    }

    // Room for `count` bytes (no more than the buffer holds), to be written
    // straight in; `advance` then says where the bytes written end.
    char* room(std::size_t count)
    {
        if (count > static_cast<std::size_t>(end - at))
            flush();
        return at;
    }
    void advance(char* to) { at = to; }

    // How many bytes `room` can give at the most.
    std::size_t capacity() const { return static_cast<std::size_t>(end - start); }

    // Hands over what the buffer holds. Answers the first error of the
    // drain, or 0.
    int flush()
    {
        if (at != start && error == 0)
            error = drain(std::string_view(start, static_cast<std::size_t>(at - start)));
        at = start;
        return error;
    }

private:
    // Up to 16 bytes, with room for 16: two moves of 8 or 4 that may
    // overlap, or the bytes one by one.
    void putShort(const char* bytes, std::size_t count)
    {
        if (count >= 8) {
            std::memcpy(at, bytes, 8);
            std::memcpy(at + count - 8, bytes + count - 8, 8);
        } else if (count >= 4) {
            std::memcpy(at, bytes, 4);
            std::memcpy(at + count - 4, bytes + count - 4, 4);
        } else if (count > 0) {
            at[0] = bytes[0];
            at[count / 2] = bytes[count / 2];
            at[count - 1] = bytes[count - 1];
        }
        at += count;
    }

    char* const start;
    char* const end;
    char* at;
    Drain drain;
    int error = 0;
};
