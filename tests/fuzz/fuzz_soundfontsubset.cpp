// Any bytes as a SoundFont: making its subset never crashes; a subset made
// reads whole as it reads in stretches, and is its own subset.

#include "platform/audio/SoundFontSubset.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

using platform::SoundFontSubset;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The bytes as a file of their own, in memory, by a path any reader opens.
class MemoryFile {
public:
    explicit MemoryFile(const QByteArray &bytes) : fd_(memfd_create("soundfont", 0))
    {
        Check(fd_ >= 0 && write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size(), "no memory file");
    }
    ~MemoryFile() { close(fd_); }
    QString Path() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const MemoryFile file(bytes);
    const std::vector<platform::PresetNumber> presets{{0, 0}, {128, 0}};
    QString error;
    std::unique_ptr<SoundFontSubset> subset = SoundFontSubset::Make(file.Path(), presets, &error);
    if (!subset) {
        Check(!error.isEmpty(), "refused without a reason");
        return 0;
    }
    const QByteArray whole = subset->ReadAll();
    Check(whole.size() == subset->Size(), "does not read whole");
    const qint64 at = size ? data[0] * whole.size() / 256 : 0;
    const qint64 length = std::min<qint64>(size > 1 ? data[1] * 64 : 0, whole.size() - at);
    QByteArray stretch(length, '\0');
    Check(subset->Read(at, length, stretch.data()) && stretch == whole.mid(at, length), "a stretch reads otherwise");

    const MemoryFile made(whole);
    std::unique_ptr<SoundFontSubset> again = SoundFontSubset::Make(made.Path(), presets, &error);
    Check(again && again->ReadAll() == whole, "not its own subset");
    return 0;
}
