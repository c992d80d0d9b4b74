#!/usr/bin/env python3
"""Writes a form body of SIZE bytes of the shape SHAPE to OUTPUT; COUNT is
what the shape says.

Usage: make_body.py SIZE COUNT OUTPUT [SHAPE]

SHAPE "text" (the default): a URL-encoded form of COUNT fields of mixed text
as a browser encodes it, words joined by +, with punctuation, a CR LF every
~70 bytes and non-ASCII letters as %XX escapes, so that both decodings have
work to do.
SHAPE "lines": COUNT fields of very many short lines, a line break (raw or
encoded, LF or CR LF) every ~4 bytes: the hardest shape for the mail's
value indentation.
SHAPE "qp": "text" with one CR alone ("%0D" and then "xxx" where "%0A"
stood) halfway through the body, which sends the whole of the mail's body
as quoted-printable.
SHAPE "breaks": a URL-encoded form of one field whose name is COUNT bytes,
its value a CR alone ("%0D" and then "x") and then raw LF bytes to the end:
a line of indent for every byte of the body, written as quoted-printable.
At 1 MiB an 11-byte name makes a mail under the bound of the mail's
size, a 13-byte name one past it once it is encoded (not before).
SHAPE "files": a multipart/form-data body (boundary XyZzy) as a browser
sends an application form: a name, an address and a message, and COUNT
PDF files of SIZE bytes together (their first bytes "%PDF-", the rest
bytes of every value, as a compressed PDF holds).
SHAPE "application": a multipart/form-data body (boundary XyZzy) of SIZE
bytes: one PDF file of 5 MiB (the most a form takes by default) as "files"
makes it, and a field whose name is COUNT bytes, its value a CR alone
(then "x") and raw LF bytes to SIZE.
The same arguments always give the same bytes.
"""
import random
import sys

TEXT = ("Zo%C3%AB+%C5%81ukasz+wrote%3A+%22Two+seats%2C+please%21%22+"
        "Ten+years+at+Acme+%26+Co.+%28retail%29%0D%0A"
        "then+2+years+%3D+100%25+growth+%2B+more.+")


LINES = "Wo%0Ard\nli+ne%0D%0Aabc\nde%0Afgh\n"


def body(size, fields, text=TEXT):
    names = [f"field{i}" for i in range(fields)]
    overhead = sum(len(n) + 1 for n in names) + fields - 1
    per_field = max(0, (size - overhead) // fields)
    parts = []
    for i, name in enumerate(names):
        length = per_field if i < fields - 1 else size - overhead - per_field * (fields - 1)
        value = (text * (length // len(text) + 1))[:length]
        # never cut an escape in half: a trailing % or %X becomes plain letters
        # nor leave a CR without the LF that follows it: browsers send none
        # alone
        cut = value.rfind("%", max(0, len(value) - 2))
        if cut == -1 and value.endswith("%0D"):
            cut = len(value) - 3
        elif cut != -1 and value[:cut].endswith("%0D"):
            cut -= 3
        if cut != -1:
            value = value[:cut] + "x" * (len(value) - cut)
        parts.append(f"{name}={value}")
    data = "&".join(parts).encode("ascii")
    assert len(data) == size, (len(data), size)
    return data


def lone_cr(size, fields):
    data = body(size, fields, TEXT)
    at = data.find(b"%0D%0A", size // 2)
    assert at != -1, size
    return data[:at + 3] + b"xxx" + data[at + 6:]


def name_of(length):
    return ("field" * length)[:length]


def breaks(size, length):
    data = f"{name_of(length)}=%0Dx".encode("ascii")
    assert len(data) <= size, (len(data), size)
    return data + b"\n" * (size - len(data))


def part(headers, content):
    """One part of a multipart/form-data body, boundary XyZzy."""
    return b"--XyZzy\r\n" + headers + b"\r\n" + content + b"\r\n"


def pdf_part(rng, i, length):
    """The i-th PDF file of a form, `length` bytes of it."""
    content = b"%PDF-1.7\n" + rng.randbytes(length - 9)
    while b"\r\n--XyZzy" in content:
        content = b"%PDF-1.7\n" + rng.randbytes(length - 9)
    return part(f'Content-Disposition: form-data; name="file{i}"; filename="r\u00e9sum\u00e9-{i}.pdf"\r\n'
                'Content-Type: application/pdf\r\n'.encode(), content)


def files(size, count):
    rng = random.Random(size)
    parts = []
    for name, value in (("name", "Zo\u00eb \u0141ukasz"), ("email", "zoe@example.org"),
                        ("message", "Please find my r\u00e9sum\u00e9 attached.\r\nThank you.")):
        parts.append(part(f'Content-Disposition: form-data; name="{name}"\r\n'.encode(), value.encode()))
    for i in range(count):
        length = size // count if i < count - 1 else size - size // count * (count - 1)
        parts.append(pdf_part(rng, i, length))
    return b"".join(parts) + b"--XyZzy--\r\n"


def application(size, length):
    file = pdf_part(random.Random(size), 0, 5 << 20)
    headers = f'Content-Disposition: form-data; name="{name_of(length)}"\r\n'.encode("ascii")
    fill = size - len(part(headers, b"\rx") + file + b"--XyZzy--\r\n")
    assert fill >= 0, (fill, size)
    return part(headers, b"\rx" + b"\n" * fill) + file + b"--XyZzy--\r\n"


SHAPES = {
    "text": lambda size, count: body(size, count, TEXT),
    "lines": lambda size, count: body(size, count, LINES),
    "qp": lone_cr,
    "breaks": breaks,
    "files": files,
    "application": application,
}


def main():
    size, count, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    shape = sys.argv[4] if len(sys.argv) > 4 else "text"
    with open(output, "wb") as f:
        f.write(SHAPES[shape](size, count))


if __name__ == "__main__":
    main()
