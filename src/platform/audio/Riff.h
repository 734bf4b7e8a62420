#pragma once
// The RIFF form a SoundFont is kept in: little-endian fields, the chunks of
// a file found without reading their bodies, and chunks written anew.

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <map>
#include <stdexcept>

namespace platform::riff {

// A file this cannot read as it should be; what() says how, after the file's name.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Little-endian fields of a record, read, set in place and added at its end.
uint16_t U16(const QByteArray &a, qint64 at);
uint32_t U32(const QByteArray &a, qint64 at);
void Set16(QByteArray &a, qint64 at, uint16_t v);
void Set32(QByteArray &a, qint64 at, uint32_t v);
void Add16(QByteArray &a, uint16_t v);

// A chunk's id and size, its body to follow.
QByteArray ChunkHead(const char *id, qint64 size);
// A whole chunk, padded to an even size; a list of chunks of a type.
QByteArray Chunk(const char *id, const QByteArray &body);
QByteArray List(const char *type, const QByteArray &body);

// Reads stretches of an open file, throwing Unreadable where it cannot.
class Source {
public:
    explicit Source(QFile &file) : file_(file) {}
    qint64 Size() const { return file_.size(); }
    QByteArray Read(qint64 at, qint64 length);

private:
    QFile &file_;
};

struct Span {
    qint64 at = -1; // the body's offset in the file; -1 where there is none
    qint64 size = 0;
};

// The chunks in [from, to): their ids and bodies; a list's, by its type,
// in `lists` where that is given.
std::map<QByteArray, Span> Chunks(Source &source, qint64 from, qint64 to, std::map<QByteArray, Span> *lists = nullptr);

} // namespace platform::riff
