// What the built-in synth costs to make ready: the time to load a SoundFont
// and sound the first note, and the memory it keeps. One load a process, so
// that FluidSynth's sample cache holds nothing from before.
//
//   bench_synth [--soundfont PATH]
//
// Without --soundfont, the one the program would find.

#include "platform/audio/AudioOut.h"
#include "platform/audio/GmSynth.h"
#include "platform/audio/SoundFont.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The process's resident memory now, in KiB, from the kernel's account.
long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString path;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--soundfont"))
            path = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (path.isEmpty())
        path = FindSoundFont(SoundFontCandidates(SoundFontDataDirs()));
    if (path.isEmpty()) {
        std::fprintf(stderr, "no SoundFont found\n");
        return 1;
    }
    std::printf("SoundFont %s, %.1f MB\n", qPrintable(QFileInfo(path).canonicalFilePath()),
                QFileInfo(path).size() / 1e6);

    const long before = ResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<GmSynth> synth = GmSynth::Load(path, 48000);
    const double loadMs = MsSince(start);
    if (!synth) {
        std::fprintf(stderr, "the SoundFont did not load\n");
        return 1;
    }
    const long loaded = ResidentKiB();

    // The beat's usual sound, struck at once: rendered until it is heard.
    synth->Message(0x007F4B99, 0);
    synth->Message(0x007F4B89, 0);
    std::vector<float> block(2 * BlockSynth::BlockFrames);
    double firstSoundMs = -1;
    float peak = 0;
    for (int b = 0; b < 48000 / BlockSynth::BlockFrames; ++b) {
        std::fill(block.begin(), block.end(), 0.0f);
        synth->RenderBlock(block.data());
        for (float v : block)
            peak = std::max(peak, std::fabs(v));
        if (firstSoundMs < 0 && peak > 0)
            firstSoundMs = MsSince(start);
    }
    const long played = ResidentKiB();

    std::printf("load                 %.1f ms\n", loadMs);
    std::printf("first note heard     %.1f ms after the load began (peak %.1f dBFS)\n", firstSoundMs,
                peak > 0 ? 20 * std::log10(peak) : -999.0);
    std::printf("resident memory      %ld KiB before, %ld KiB loaded (+%ld), %ld KiB after a second of a note\n",
                before, loaded, loaded - before, played);
    return firstSoundMs < 0 ? 1 : 0;
}
