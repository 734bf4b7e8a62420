#pragma once
// The text of one settings key: a value per line in the registry's export
// syntax, kept line for line so that setting a value changes only its lines.
//
//   ; Taktolo settings                   comment (';'), blank and '[...]'
//   "MidiChannel"=dword:00000009          lines are kept and otherwise ignored
//   "Name"="text"                         text, \\ and \" escaped
//   "Big"=hex(b):01,00,00,00,00,00,00,00  hex(n): bytes of registry type n
//   "Blob"=hex:01,02,\                    hex: binary; a line ending in '\'
//     03                                  goes on in the next indented line
//
// Names compare without regard to case; when a name appears more than once
// the last line counts, as when importing such a file.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

namespace platform {

// Registry type numbers, as written in hex(n), that the file's syntax names.
enum RegType : uint32_t {
    RegText = 1,
    RegBinary = 3,
    RegDword = 4,
};

// What a value holds, as far as reading it into 4 bytes is concerned.
struct RegValue {
    enum Kind { Missing, Malformed, Dword, Other };
    Kind kind = Missing;
    int32_t dword = 0;  // Dword
    uint32_t type = 0;  // Other: registry type
    qint64 size = 0;    // Other: data size in bytes, as the registry counts it
    bool operator==(const RegValue &o) const
    {
        return kind == o.kind && dword == o.dword && type == o.type && size == o.size;
    }
};

class TRegFile {
public:
    // Beyond this a key file is not read at all.
    static constexpr qint64 MaxBytes = 1 << 20;

    // Any bytes: lines that do not parse are kept as they are.
    explicit TRegFile(const QByteArray &bytes = {});

    RegValue Value(const QString &name) const;
    // The value's data as written, after its '=' (continuation lines
    // joined), or its whole line when it has none; empty when the name is
    // missing.
    QByteArray Data(const QString &name) const;
    // Every value name found, in file order, duplicates included.
    QStringList Names() const;
    // Rewrites every line of `name` as one dword line (named as given), or
    // adds one at the end.
    void SetDword(const QString &name, int32_t value);
    // As SetDword, with one text line.
    void SetText(const QString &name, const QString &text);
    // The value's text when it is one, unescaped; nothing otherwise.
    std::optional<QString> Text(const QString &name) const;
    QByteArray ToBytes() const;

    static QByteArray Header();

private:
    struct Entry {
        QString name;
        RegValue value;
        QByteArray data;
        int first;  // line range [first, last]
        int last;
    };
    void Parse();
    void SetLine(const QString &name, const QByteArray &line);

    QVector<QByteArray> lines_;  // without their '\n'
    QVector<Entry> entries_;
    bool utf8Bom_ = false;
    QByteArray eol_;  // "\r" when the file's lines end in CR LF
};

} // namespace platform
