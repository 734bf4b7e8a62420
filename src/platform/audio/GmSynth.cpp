#include "platform/audio/GmSynth.h"

#include "platform/audio/SoundFontSubset.h"

#include <fluidsynth.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace platform {

namespace {

void QuietFluidSynth()
{
    // Errors still reach stderr; FluidSynth's chatter does not, and no
    // logging is left to cost the callback anything.
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
}

constexpr int MidiChannels = 16;
constexpr int DrumChannel = 9;
constexpr int DrumBank = 128;

// FluidSynth reads a subset through the callbacks below. It hands them only
// a name, so the name says where the subset lies.
struct SubsetFile {
    SoundFontSubset *subset;
    fluid_long_long_t pos;
};

QByteArray SubsetName(const SoundFontSubset &subset)
{
    // FluidSynth's sample cache is the process's and keys on the name: the
    // identity keeps one subset's samples from being taken for another's.
    return "subset:" + QByteArray::number(quintptr(&subset)) + ':' + subset.Identity();
}

void *OpenSubset(const char *name)
{
    unsigned long long address = 0;
    if (std::sscanf(name, "subset:%llu:", &address) != 1)
        return nullptr;
    return new (std::nothrow) SubsetFile{reinterpret_cast<SoundFontSubset *>(address), 0};
}

int ReadSubset(void *buffer, fluid_long_long_t count, void *handle)
{
    auto *file = static_cast<SubsetFile *>(handle);
    if (!file->subset->Read(file->pos, count, static_cast<char *>(buffer)))
        return FLUID_FAILED;
    file->pos += count;
    return FLUID_OK;
}

int SeekSubset(void *handle, fluid_long_long_t offset, int origin)
{
    auto *file = static_cast<SubsetFile *>(handle);
    const fluid_long_long_t size = file->subset->Size();
    const fluid_long_long_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? file->pos : size;
    if (base + offset < 0 || base + offset > size)
        return FLUID_FAILED;
    file->pos = base + offset;
    return FLUID_OK;
}

fluid_long_long_t TellSubset(void *handle) { return static_cast<SubsetFile *>(handle)->pos; }

int CloseSubset(void *handle)
{
    delete static_cast<SubsetFile *>(handle);
    return FLUID_OK;
}

// Reads what the synth plays of the SoundFont at `path`: the presets every
// channel starts on, program 0 of the melodic bank and of the drum kit, all
// their samples up front. FluidSynth's loading of samples as presets are
// selected reads 46 points past each sample's end, which the format keeps
// silent but many SoundFonts fill with the next sample: it played them, a
// millisecond's burst as each drum sound ended. The whole file, read up
// front, plays as well but holds every instrument in memory.
bool LoadPresets(fluid_synth_t *synth, fluid_settings_t *settings, const QString &path)
{
    QString error;
    if (std::unique_ptr<SoundFontSubset> kit = SoundFontSubset::Make(path, {{0, 0}, {DrumBank, 0}}, &error)) {
        fluid_sfloader_t *loader = new_fluid_defsfloader(settings);
        if (loader) {
            fluid_sfloader_set_callbacks(loader, &OpenSubset, &ReadSubset, &SeekSubset, &TellSubset, &CloseSubset);
            fluid_synth_add_sfloader(synth, loader);
            if (fluid_synth_sfload(synth, SubsetName(*kit).constData(), 1) != FLUID_FAILED)
                return true;
        }
        error = QStringLiteral("has presets that do not load on their own");
    }
    qInfo("Built-in synth: the SoundFont %s %s; reading all of it", qPrintable(path), qPrintable(error));
    return fluid_synth_sfload(synth, QFile::encodeName(path).constData(), 1) != FLUID_FAILED;
}

int LaneChannel(int channel, int lane) { return channel * GmSynth::Lanes + lane; }

} // namespace

std::unique_ptr<GmSynth> GmSynth::Load(const QString &path, double sampleRate, const ReadyKeys *ready)
{
    QuietFluidSynth();
    std::unique_ptr<GmSynth> synth(new GmSynth);
    synth->rate_ = sampleRate;
    synth->ready_ = ready;
    fluid_settings_t *settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    synth->settings_ = settings;
    fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
    // Only the audio callback touches the synthesiser once it renders.
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings, "synth.midi-channels", MidiChannels * Lanes);
    // MIDI channel c of lane j is channel c * Lanes + j, so output group j is lane j.
    fluid_settings_setint(settings, "synth.audio-channels", Lanes);
    fluid_settings_setint(settings, "synth.audio-groups", Lanes);
    // A click wants no tail.
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.polyphony", 128);
    // One percussion note at a time: louder than FluidSynth's default for a
    // full band, level with the system bell.
    fluid_settings_setnum(settings, "synth.gain", 1.0);

    synth->synth_ = new_fluid_synth(settings);
    if (!synth->synth_)
        return nullptr;
    // Every lane of MIDI channel 10 is a drum channel, and only those.
    for (int c = 0; c < MidiChannels; ++c)
        for (int j = 0; j < Lanes; ++j)
            fluid_synth_set_channel_type(synth->synth_, LaneChannel(c, j),
                                         c == DrumChannel ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    if (!LoadPresets(synth->synth_, settings, path))
        return nullptr;
    return synth;
}

GmSynth::~GmSynth()
{
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

void GmSynth::SetSampleRate(double rate)
{
    if (rate == rate_)
        return;
    rate_ = rate;
    // Deprecated in later FluidSynth, but the one way to follow a stream that
    // opened at another rate without reading the SoundFont again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, float(rate));
#pragma GCC diagnostic pop
    // The voices start afresh at the new rate.
    if (ready_)
        readied_ = ready_->Generation() - 1;
}

void GmSynth::PlayReadyKeys()
{
    // On the lane and in the voices the next beat will take: the first lane
    // that is silent, and the first free voices.
    if (!ready_ || readied_ == ready_->Generation() || busy_[0])
        return;
    readied_ = ready_->Generation();
    for (int key = 0; key < 128; ++key) {
        const uint16_t channels = ready_->Channels(key);
        for (int c = 0; c < MidiChannels; ++c) {
            if (!(channels & (1u << c)))
                continue;
            fluid_synth_noteon(synth_, LaneChannel(c, 0), key, 1);
            fluid_synth_noteoff(synth_, LaneChannel(c, 0), key);
            busy_[0] = true;
        }
    }
}

void GmSynth::NoteOn(int channel, int key, int velocity, int offset)
{
    int lane = -1;
    for (int j = 0; j < Lanes && lane < 0; ++j)
        if (busy_[j] && delay_[j] == offset)
            lane = j;
    for (int j = 0; j < Lanes && lane < 0; ++j)
        if (!busy_[j])
            lane = j;
    if (lane < 0) {
        // Every lane sounds at another phase: the nearest will do.
        lane = 0;
        for (int j = 1; j < Lanes; ++j)
            if (std::abs(delay_[j] - offset) < std::abs(delay_[lane] - offset))
                lane = j;
        ++approximate_;
    } else {
        delay_[lane] = offset;
    }
    busy_[lane] = true;
    fluid_synth_noteon(synth_, LaneChannel(channel, lane), key, velocity);
}

void GmSynth::Message(uint32_t message, int offset)
{
    const int status = int(message & 0xFF);
    const int data1 = int((message >> 8) & 0x7F);
    const int data2 = int((message >> 16) & 0x7F);
    if (status < 0x80 || status >= 0xF0)
        return;
    const int channel = status & 0x0F;
    const int kind = status & 0xF0;
    if (kind == 0x90 && data2 > 0) {
        NoteOn(channel, data1, data2, offset);
        return;
    }
    // The rest concern the channel, so every lane of it.
    for (int j = 0; j < Lanes; ++j) {
        const int ch = LaneChannel(channel, j);
        switch (kind) {
        case 0x80:
        case 0x90:
            fluid_synth_noteoff(synth_, ch, data1);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, ch, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, ch, data1, data2);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, ch, data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth_, ch, data1 | (data2 << 7));
            break;
        default:
            // Program changes are not followed: only the presets every
            // channel starts on are loaded.
            break;
        }
    }
}

void GmSynth::UpdateBusyLanes()
{
    fluid_voice_t *voices[128 + 1];
    fluid_synth_get_voicelist(synth_, voices, 128, -1);
    for (bool &b : busy_)
        b = false;
    for (int i = 0; i < 128 && voices[i]; ++i)
        busy_[fluid_voice_get_channel(voices[i]) % Lanes] = true;
}

void GmSynth::RenderBlock(float *out)
{
    PlayReadyKeys();
    // Between beats nothing sounds: with no voice now, and none in the last
    // block (so no lane's delay carries any of it into this one), the block
    // is silence, and FluidSynth need not render it.
    const bool voices = std::any_of(std::begin(busy_), std::end(busy_), [](bool b) { return b; });
    const bool silentBefore = !voicedBefore_;
    voicedBefore_ = voices;
    if (!voices && silentBefore)
        return;
    constexpr int N = BlockFrames;
    const int older = newer_;
    newer_ ^= 1;
    float *targets[2 * Lanes];
    for (int j = 0; j < Lanes; ++j) {
        for (int side = 0; side < 2; ++side) {
            float *buffer = buffers_[newer_][j][side];
            std::fill(buffer, buffer + N, 0.0f);
            targets[2 * j + side] = buffer;
        }
    }
    // The synthesiser's blocks line up with ours: it renders exactly this one.
    fluid_synth_process(synth_, N, 0, nullptr, 2 * Lanes, targets);
    for (int j = 0; j < Lanes; ++j) {
        const int d = delay_[j];
        for (int side = 0; side < 2; ++side) {
            const float *now = buffers_[newer_][j][side];
            const float *before = buffers_[older][j][side];
            for (int i = 0; i < d; ++i)
                out[2 * i + side] += before[N - d + i];
            for (int i = d; i < N; ++i)
                out[2 * i + side] += now[i - d];
        }
    }
    UpdateBusyLanes();
}

} // namespace platform
