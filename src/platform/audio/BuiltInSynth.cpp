/*
 * Tries each SoundFont in order on the loader's thread and attaches the first synth that loads to
 * the audio output. Name, Synth and LoadMs all read the loader's result, so they see no synth
 * until Load has returned.
 */
#include "platform/audio/BuiltInSynth.h"

#include <QFileInfo>

#include <chrono>

namespace platform {

BuiltInSynth::BuiltInSynth(AudioOut &out, QStringList soundFonts)
    : out_(out), soundFonts_(std::move(soundFonts)), loader_("Built-in synth", [this] { return Load(); })
{
}

BuiltInSynth::~BuiltInSynth()
{
    // Waits up to a minute for Load to end, so that its thread is done with out_ and the fonts
    // before the synth is detached.
    loader_.Wait(60000);
    // Detaches only if the output still holds this synth, leaving any other synth attached.
    if (GmSynth *synth = Synth(); synth && out_.Synth() == synth)
        out_.AttachSynth(nullptr);
}

std::unique_ptr<BuiltInSynth::Loaded> BuiltInSynth::Load() const
{
    for (const QString &path : soundFonts_) {
        const auto start = std::chrono::steady_clock::now();
        auto loaded = std::make_unique<Loaded>();
        loaded->synth = GmSynth::Load(path, AudioOut::RequestedRate, &ready_);
        if (!loaded->synth) {
            qWarning("Built-in synth: cannot load the SoundFont %s; trying the next", qPrintable(path));
            continue;
        }
        loaded->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        loaded->path = path;
        out_.AttachSynth(loaded->synth.get());
        return loaded;
    }
    if (!soundFonts_.isEmpty())
        qWarning("Built-in synth: no SoundFont could be loaded; it stays silent");
    return nullptr;
}

QString BuiltInSynth::NameFor(const QString &soundFont)
{
    // Named after the SoundFont behind default-GM.
    QString font = QFileInfo(QFileInfo(soundFont).canonicalFilePath()).completeBaseName();
    // canonicalFilePath is empty for a path that does not exist, so the given path's own name is
    // used.
    if (font.isEmpty())
        font = QFileInfo(soundFont).completeBaseName();
    // "abcdefghijklm" (13 characters) becomes "abcdefghijk…".
    if (font.size() > 12)
        font = font.left(11) + QChar(0x2026);
    return QStringLiteral("GM Synth (%1)").arg(font);
}

QString BuiltInSynth::Name() const
{
    if (const Loaded *loaded = loader_.Get())
        return NameFor(loaded->path);
    return soundFonts_.isEmpty() ? QString() : NameFor(soundFonts_.first());
}

GmSynth *BuiltInSynth::Synth() const
{
    const Loaded *loaded = loader_.Get();
    return loaded ? loaded->synth.get() : nullptr;
}

double BuiltInSynth::LoadMs() const
{
    const Loaded *loaded = loader_.Get();
    // Returns 0 when loading ended with no SoundFont loaded, and -1 while it still runs.
    return loaded ? loaded->ms : (loader_.Done() ? 0.0 : -1.0);
}

} // namespace platform
