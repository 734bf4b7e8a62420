/*
 * Reads and builds the little-endian RIFF form: fields read and set in byte arrays, chunk heads,
 * padded chunks and LIST chunks built, and a scan mapping each chunk in a file's range to its
 * body's span. The scan reads only 8-byte heads through Source, which throws Unreadable on short
 * or failed reads.
 */
#include "platform/audio/Riff.h"

namespace platform::riff {

uint16_t U16(const QByteArray &a, qint64 at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(a.constData() + at);
    // Low byte first: bytes 0x34 then 0x12 give 0x1234.
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t U32(const QByteArray &a, qint64 at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(a.constData() + at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void Set16(QByteArray &a, qint64 at, uint16_t v)
{
    a[at] = char(v);
    a[at + 1] = char(v >> 8);
}

void Set32(QByteArray &a, qint64 at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a[at + i] = char(v >> (8 * i));
}

void Add16(QByteArray &a, uint16_t v)
{
    a.append(char(v)).append(char(v >> 8));
}

QByteArray ChunkHead(const char *id, qint64 size)
{
    QByteArray head(id, 4);
    head.resize(8);
    Set32(head, 4, uint32_t(size));
    return head;
}

QByteArray Chunk(const char *id, const QByteArray &body)
{
    QByteArray chunk = ChunkHead(id, body.size()) + body;
    // The pad byte is not counted in the head's size.
    if (body.size() % 2)
        chunk.append('\0');
    return chunk;
}

QByteArray List(const char *type, const QByteArray &body) { return Chunk("LIST", QByteArray(type, 4) + body); }

QByteArray Source::Read(qint64 at, qint64 length)
{
    // A range past the file's end throws before any read.
    if (at < 0 || length < 0 || at + length > file_.size() || !file_.seek(at))
        throw Unreadable("is cut short");
    QByteArray bytes = file_.read(length);
    if (bytes.size() != length)
        throw Unreadable("cannot be read");
    return bytes;
}

std::map<QByteArray, Span> Chunks(Source &source, qint64 from, qint64 to, std::map<QByteArray, Span> *lists)
{
    std::map<QByteArray, Span> chunks;
    while (from + 8 <= to) {
        const QByteArray head = source.Read(from, 8);
        const qint64 size = U32(head, 4);
        if (from + 8 + size > to)
            throw Unreadable("has a chunk that overruns its list");
        const QByteArray id = head.left(4);
        // A LIST's first four body bytes name its type, so a LIST at 100 sized 40 gives {112, 36};
        // a repeated type keeps the last, a repeated chunk id the first.
        if (lists && id == "LIST" && size >= 4)
            (*lists)[source.Read(from + 8, 4)] = Span{from + 12, size - 4};
        else
            chunks.emplace(id, Span{from + 8, size});
        // An odd size skips its pad byte: size 5 at 0 leads to 14.
        from += 8 + size + (size & 1);
    }
    return chunks;
}

} // namespace platform::riff
