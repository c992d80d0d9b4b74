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
    char* const start;
    char* const end;
    char* at;
    Drain drain;
    int error = 0;
};
