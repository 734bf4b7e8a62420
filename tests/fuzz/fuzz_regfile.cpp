// Any bytes as a key file: parsing never crashes, reading it back from its
// own output gives the same values, and setting one value changes that value
// alone.

#include "platform/settings/RegFile.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::RegValue;
using platform::TRegFile;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Larger inputs are not tested.
    if (size > size_t(TRegFile::MaxBytes))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    TRegFile file(bytes);
    QStringList names = file.Names();
    // Four fixed names are checked besides the file's own, so values the file lacks are compared
    // too. Setting one of them may add it.
    names << QStringLiteral("MidiChannel") << QStringLiteral("MidiDevice") << QStringLiteral("MidiSound")
          << QStringLiteral("SoundType");
    QVector<RegValue> before;
    for (const QString &name : names)
        before << file.Value(name);

    const QByteArray once = file.ToBytes();
    const TRegFile again(once);
    // Only the second serialisation must equal the first: the first may normalise the input, but
    // its output must read back unchanged.
    Check(again.ToBytes() == once, "output does not read back as itself");
    for (int i = 0; i < names.size(); ++i)
        Check(again.Value(names[i]) == before[i], "a value changed by reading the output back");

    // FNV-1a over the input picks both the name to set and the value, so each input always makes
    // the same choice.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    const QString target = names[int(hash % uint32_t(names.size()))];
    const int32_t value = int32_t(hash);
    file.SetDword(target, value);
    const TRegFile after(file.ToBytes());
    for (int i = 0; i < names.size(); ++i) {
        const RegValue now = after.Value(names[i]);
        // Names match without regard to case, so every entry equal to target in any case must read
        // back as the value set.
        if (names[i].compare(target, Qt::CaseInsensitive) == 0)
            Check(now.kind == RegValue::Dword && now.dword == value, "the value set does not read back");
        else
            Check(now == before[i], "setting one value changed another");
    }
    return 0;
}
