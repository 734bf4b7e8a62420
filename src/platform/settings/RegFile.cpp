/*
 * Reads an exported settings text into lines and parsed entries, and edits it line by line so that
 * everything else in the file stays as it was. The constructor strips or converts a byte-order
 * mark, splits the text into lines and notes CR line ends; Parse then maps each quoted name to its
 * line span, parsed value and raw data. Lookups take the last entry of a name, ignoring case.
 * SetDword and SetText go through SetLine, which rebuilds the lines and parses them again, and
 * ToBytes joins the lines with the mark kept.
 */
#include "platform/settings/RegFile.h"

#include <QStringDecoder>

namespace platform {
namespace {

// Unlike QString::fromUtf8, keeps a leading U+FEFF: it is part of a name.
QString FromUtf8(const QByteArray &bytes)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(bytes);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One to maxDigits hex digits and nothing else.
bool ParseHex(const QByteArray &s, int maxDigits, uint32_t *out)
{
    // At most 8 digits fit in 32 bits without overflow; "1A" gives 26.
    if (s.isEmpty() || s.size() > maxDigits)
        return false;
    uint32_t value = 0;
    for (char c : s) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value << 4 | uint32_t(digit);
    }
    *out = value;
    return true;
}

// s[pos] is the opening quote; on success pos is just past the closing one.
// Only \\ and \" are escapes, so a stray backslash marks the text as broken.
bool ParseQuoted(const QByteArray &s, int &pos, QByteArray *out)
{
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"')
            return true;
        if (c == '\\') {
            // A backslash as the last byte has nothing to escape, and text that ends before a
            // closing quote also fails.
            if (pos >= s.size())
                return false;
            const char escaped = s[pos++];
            if (escaped != '\\' && escaped != '"')
                return false;
            out->append(escaped);
        } else {
            out->append(c);
        }
    }
    return false;
}

QByteArray Quoted(const QString &text)
{
    QByteArray out = "\"";
    // Escapes are added to the UTF-8 bytes, the same form ParseQuoted reads them from.
    for (char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

// A hex list is its byte count; only a dword needs its bytes.
RegValue ParseHexData(uint32_t type, const QByteArray &list)
{
    RegValue value;
    value.kind = RegValue::Malformed;
    qint64 count = 0;
    // Only the first four bytes are kept; count goes on for the size.
    uint32_t bytes[4] = {};
    if (!list.isEmpty()) {
        const QList<QByteArray> items = list.split(',');
        for (int i = 0; i < items.size(); ++i) {
            const QByteArray item = items[i].trimmed();
            // An empty item is allowed only as the last of several: "01,02," counts 2, while
            // "01,,02" fails in ParseHex.
            if (item.isEmpty() && i > 0 && i == items.size() - 1)
                break;  // a trailing comma, as before a line break in exports
            uint32_t byte;
            if (!ParseHex(item, 2, &byte))
                return value;
            if (count < 4)
                bytes[count] = byte;
            ++count;
        }
    }
    // A dword's bytes are little-endian, so 78,56,34,12 gives 0x12345678; a dword of any other
    // byte count becomes Other.
    if (type == RegDword && count == 4) {
        value.kind = RegValue::Dword;
        value.dword = int32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
        return value;
    }
    value.kind = RegValue::Other;
    value.type = type;
    value.size = count;
    return value;
}

// The text after '=' (continuation lines joined).
RegValue ParseData(const QByteArray &data)
{
    RegValue value;
    value.kind = RegValue::Malformed;
    if (data.startsWith('"')) {
        int pos = 0;
        QByteArray text;
        // Anything after the closing quote makes the data Malformed.
        if (!ParseQuoted(data, pos, &text) || pos != data.size())
            return value;
        value.kind = RegValue::Other;
        value.type = RegText;
        // The registry keeps text as UTF-16 with its terminator.
        value.size = (qint64(FromUtf8(text).size()) + 1) * 2;
        return value;
    }
    const int colon = data.indexOf(':');
    if (colon < 0)
        return value;
    // Lower-cased, so "DWORD:" and "Hex:" are accepted as well.
    const QByteArray kind = data.left(colon).trimmed().toLower();
    const QByteArray rest = data.mid(colon + 1).trimmed();
    if (kind == "dword") {
        uint32_t number;
        // dword:0000000a gives 10; values above 0x7fffffff turn negative in the int32.
        if (!ParseHex(rest, 8, &number))
            return value;
        value.kind = RegValue::Dword;
        value.dword = int32_t(number);
        return value;
    }
    if (kind == "hex")
        return ParseHexData(RegBinary, rest);
    if (kind.startsWith("hex(") && kind.endsWith(')')) {
        uint32_t type;
        if (!ParseHex(kind.mid(4, kind.size() - 5), 8, &type))
            return value;
        return ParseHexData(type, rest);
    }
    return value;
}

} // namespace

TRegFile::TRegFile(const QByteArray &input)
{
    QByteArray bytes = input;
    // Remembered so that ToBytes writes the mark back.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        utf8Bom_ = true;
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // An export saved as UTF-16; it is written back as UTF-8.
        QStringDecoder decode(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                              QStringConverter::Flag::ConvertInitialBom);
        const QString text = decode(bytes.mid(2));
        bytes = text.toUtf8();
    }
    if (bytes.isEmpty())
        return;
    lines_ = bytes.split('\n');
    // A final newline leaves an empty last item, which is dropped here; ToBytes adds a newline
    // after every line, so the file round-trips.
    if (bytes.endsWith('\n'))
        lines_.removeLast();
    // Only the first line decides: when it ends in '\r', new lines get "\r" and ToBytes supplies
    // the '\n'.
    if (lines_.first().endsWith('\r'))
        eol_ = "\r";
    Parse();
}

void TRegFile::Parse()
{
    entries_.clear();
    for (int i = 0; i < lines_.size(); ++i) {
        const QByteArray text = lines_[i].trimmed();
        // Headers, key lines and comments are kept in lines_ untouched but make no entry.
        if (!text.startsWith('"'))
            continue;
        int pos = 0;
        QByteArray name;
        if (!ParseQuoted(text, pos, &name))
            continue;
        // The span starts and ends at this line; last grows as continuation lines are joined.
        Entry entry{FromUtf8(name), {}, {}, i, i};
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos < text.size() && text[pos] == '=') {
            QByteArray data = text.mid(pos + 1).trimmed();
            if (data.left(3).toLower() == "hex") {
                // Only an indented line continues one, so a line added at the
                // end of the file is never swallowed by a dangling '\'.
                while (data.endsWith('\\') && i + 1 < lines_.size() && !lines_[i + 1].isEmpty()
                       && IsBlank(lines_[i + 1].front())) {
                    // The backslash is dropped, and i moves on so the joined line is not parsed
                    // again.
                    data.chop(1);
                    data += lines_[++i].trimmed();
                }
            }
            entry.value = ParseData(data);
            entry.data = data;
        } else {
            // A quoted name without '=' is kept as Malformed, its whole line as data.
            entry.value.kind = RegValue::Malformed;
            entry.data = text;
        }
        entry.last = i;
        entries_.append(entry);
    }
}

RegValue TRegFile::Value(const QString &name) const
{
    // From the end, so when a name repeats its last entry wins; an unknown name gives a default
    // RegValue.
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            return it->value;
    }
    return {};
}

QByteArray TRegFile::Data(const QString &name) const
{
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            return it->data;
    }
    return {};
}

QStringList TRegFile::Names() const
{
    QStringList names;
    for (const Entry &entry : entries_)
        names.append(entry.name);
    return names;
}

void TRegFile::SetDword(const QString &name, int32_t value)
{
    // Eight lower-case hex digits: -1 is written as dword:ffffffff and 10 as dword:0000000a.
    SetLine(name, Quoted(name) + "=dword:" + QByteArray::number(uint32_t(value), 16).rightJustified(8, '0') + eol_);
}

void TRegFile::SetText(const QString &name, const QString &text)
{
    SetLine(name, Quoted(name) + "=" + Quoted(text) + eol_);
}

std::optional<QString> TRegFile::Text(const QString &name) const
{
    const RegValue value = Value(name);
    if (value.kind != RegValue::Other || value.type != RegText)
        return std::nullopt;
    // The entry keeps raw data rather than decoded text, so the quotes are parsed again.
    const QByteArray data = Data(name);
    int pos = 0;
    QByteArray text;
    if (!data.startsWith('"') || !ParseQuoted(data, pos, &text))
        return std::nullopt;
    return FromUtf8(text);
}

void TRegFile::SetLine(const QString &name, const QByteArray &line)
{
    // Each line of the name is replaced where it stands rather than dropped:
    // dropping one could let an earlier dangling '\' take in the line after it.
    QVector<QByteArray> lines;
    lines.reserve(lines_.size() + 2);
    int next = 0;
    bool found = false;
    for (const Entry &entry : entries_) {
        if (entry.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Lines between entries are copied unchanged; each span of a repeated name, continuation
        // lines included, becomes the one new line.
        while (next < entry.first)
            lines.append(lines_[next++]);
        lines.append(line);
        next = entry.last + 1;
        found = true;
    }
    while (next < lines_.size())
        lines.append(lines_[next++]);
    if (!found) {
        // An empty file gets the header before its first value.
        if (lines.isEmpty())
            lines.append(Header() + eol_);
        lines.append(line);
    }
    lines_ = lines;
    // Entries hold line indices, which the rebuilt lines make stale.
    Parse();
}

QByteArray TRegFile::ToBytes() const
{
    QByteArray out;
    if (utf8Bom_)
        out = "\xEF\xBB\xBF";
    for (const QByteArray &line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}

QByteArray TRegFile::Header()
{
    return "; Taktolo settings";
}

} // namespace platform
