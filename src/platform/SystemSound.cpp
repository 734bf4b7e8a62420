/*
 * Finds the user's sound-theme bell, decodes it to interleaved stereo and plays it through an
 * audio output, using a fallback sound where that fails. GTK's settings.ini gives the theme name.
 * Its Inherits chain plus freedesktop give the themes to search, and FindBellSound takes the first
 * bell file found. BellSound::Prepare searches and decodes once on a worker thread and publishes
 * the result under lock_. The first MessageBeep waits for that result. MessageBeep goes to an
 * installed SystemSound, or else to a BellSound that lives for the whole process.
 */
#include "platform/SystemSound.h"

#include "platform/Ticks.h"
#include "platform/XdgDirs.h"

#include <sndfile.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace platform {

SystemSound::~SystemSound() = default;

// ---- finding the bell

namespace {

// A theme name becomes part of a path: only plain names are taken.
bool PlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

// The value of `key` in `section` of a desktop-style ini file, or empty.
QString IniValue(const QString &path, const QString &section, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    bool inSection = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any header line switches the section, so a later header with the same name resumes
            // the search there. The first matching key wins.
            inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        if (!inSection)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Only a value wrapped in a pair of quotes loses them: `"a,b"` gives a,b, while `"a` stays
        // as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

const QString Freedesktop = QStringLiteral("freedesktop");

void AddTheme(QStringList &themes, const QString &theme, const QStringList &dataDirs, int depth)
{
    // The contains check stops inheritance cycles, such as a theme that inherits itself. The depth
    // limit cuts chains after six levels.
    if (!PlainName(theme) || themes.contains(theme) || depth > 5)
        return;
    // A theme is added before its parents, so its own bell is preferred over an inherited one.
    themes << theme;
    for (const QString &dir : dataDirs) {
        const QString index = dir + QStringLiteral("/sounds/") + theme + QStringLiteral("/index.theme");
        if (!QFileInfo::exists(index))
            continue;
        const QString inherits = IniValue(index, QStringLiteral("Sound Theme"), QStringLiteral("Inherits"));
        for (const QString &parent : inherits.split(QLatin1Char(','), Qt::SkipEmptyParts))
            AddTheme(themes, parent.trimmed(), dataDirs, depth + 1);
        // Only the first data folder that holds the theme's index.theme is read for Inherits.
        break;
    }
}

} // namespace

QString UserSoundTheme(const QString &configHome)
{
    const QString theme = IniValue(configHome + QStringLiteral("/gtk-3.0/settings.ini"), QStringLiteral("Settings"),
                                   QStringLiteral("gtk-sound-theme-name"));
    return PlainName(theme) ? theme : QString();
}

QStringList SoundThemes(const QString &userTheme, const QStringList &dataDirs)
{
    QStringList themes;
    AddTheme(themes, userTheme, dataDirs, 0);
    // freedesktop always ends the list. If the user's theme or one of its parents already named
    // it, it keeps that earlier place. An empty user theme fails PlainName, which leaves only
    // freedesktop.
    AddTheme(themes, Freedesktop, dataDirs, 0);
    return themes;
}

QString FindBellSound(const QStringList &themes, const QStringList &dataDirs)
{
    static const char *const extensions[] = {"oga", "ogg", "wav"};
    // Theme is the outer loop, so a theme's bell in any data folder beats the next theme's bell.
    for (const QString &theme : themes) {
        for (const QString &dir : dataDirs) {
            for (const char *ext : extensions) {
                const QString path = dir + QStringLiteral("/sounds/") + theme + QStringLiteral("/stereo/bell.")
                                     + QLatin1String(ext);
                if (QFileInfo(path).isFile())
                    return path;
            }
        }
    }
    return QString();
}

// ---- decoding

std::vector<float> Resample(const std::vector<float> &stereo, unsigned from, unsigned to)
{
    const int64_t frames = int64_t(stereo.size() / 2);
    if (from == to || frames == 0 || from == 0 || to == 0)
        return stereo;
    // The last output frame lands exactly on the last input frame. For example, 3 frames from
    // 44100 to 48000 gives 2*48000/44100 = 2 (integer division), +1 = 3.
    const int64_t outFrames = (frames - 1) * int64_t(to) / int64_t(from) + 1;
    std::vector<float> out(size_t(outFrames) * 2);
    // Clamping repeats the edge frames as neighbours before the first frame and after the last.
    auto at = [&](int64_t i, int side) { return stereo[size_t(std::clamp<int64_t>(i, 0, frames - 1)) * 2 + side]; };
    for (int64_t i = 0; i < outFrames; ++i) {
        // Exact integer position, so that long sounds do not drift.
        const int64_t num = i * int64_t(from);
        // Taking from 44100 to 48000 with i = 1: num = 44100, k = 0 and t = 44100/48000 ≈ 0.919.
        const int64_t k = num / int64_t(to);
        const float t = float(num % int64_t(to)) / float(to);
        for (int side = 0; side < 2; ++side) {
            // Catmull-Rom through the four nearest frames.
            const float y0 = at(k - 1, side), y1 = at(k, side), y2 = at(k + 1, side), y3 = at(k + 2, side);
            const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
            const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const float c = -0.5f * y0 + 0.5f * y2;
            // At t = 0 this is y1, so output frames on whole input positions copy the input
            // exactly.
            out[size_t(i) * 2 + side] = ((a * t + b) * t + c) * t + y1;
        }
    }
    return out;
}

bool DecodeSound(const QString &path, unsigned rate, AudioSample &sample)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return false;
    // A system sound is short; a long file is not one.
    const bool plausible = info.channels > 0 && info.samplerate > 0 && info.frames > 0
                           && info.frames <= sf_count_t(info.samplerate) * 30;
    std::vector<float> raw;
    if (plausible) {
        raw.resize(size_t(info.frames) * size_t(info.channels));
        // Shrinks to the frames actually read. A read of zero frames leaves raw empty, and the
        // function returns false.
        raw.resize(size_t(sf_readf_float(file, raw.data(), info.frames)) * size_t(info.channels));
    }
    sf_close(file);
    if (raw.empty())
        return false;
    const size_t frames = raw.size() / size_t(info.channels);
    std::vector<float> stereo(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float *in = &raw[i * size_t(info.channels)];
        stereo[2 * i] = in[0];
        // Mono is copied to both sides; channels after the second are dropped.
        stereo[2 * i + 1] = info.channels > 1 ? in[1] : in[0];
    }
    // With rate 0 the file's rate is kept, and Resample returns its input unchanged when the two
    // rates are equal.
    const unsigned to = rate ? rate : unsigned(info.samplerate);
    sample.frames = Resample(stereo, unsigned(info.samplerate), to);
    sample.rate = to;
    return true;
}

// ---- the bell

BellSound::BellSound(AudioOut *out, std::function<void()> fallback)
    : out_(out), fallback_(fallback ? std::move(fallback) : [] { QApplication::beep(); })
{
}

BellSound::~BellSound()
{
    // The loader writes this object's members, so it must finish before they are destroyed.
    if (loader_.joinable())
        loader_.join();
}

void BellSound::Prepare(const QString &path)
{
    // Only the first call starts a loader. A later path, even a different one, is ignored.
    if (prepared_)
        return;
    prepared_ = true;
    loader_ = std::thread([this, path] {
        QString file = path;
        if (file.isEmpty()) {
            const QStringList dirs = XdgDataDirs();
            file = FindBellSound(SoundThemes(UserSoundTheme(XdgConfigHome()), dirs), dirs);
        }
        auto original = std::make_unique<AudioSample>();
        std::unique_ptr<AudioSample> atRate;
        // Decoded at the file's own rate, so BellAt can resample once from this copy for any other
        // rate.
        if (!file.isEmpty() && DecodeSound(file, 0, *original)) {
            // Most likely the rate the stream will run at.
            atRate = std::make_unique<AudioSample>();
            atRate->frames = Resample(original->frames, original->rate, AudioOut::RequestedRate);
            atRate->rate = AudioOut::RequestedRate;
        } else {
            // On failure both samples stay null, so MessageBeep finds resampled_ empty and calls
            // the fallback.
            original.reset();
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            original_ = std::move(original);
            decoded_ = std::move(atRate);
            loaded_ = true;
        }
        // Notified after the lock is released; MessageBeep's wait checks loaded_, so a notify that
        // comes before the wait is not lost.
        loadedChanged_.notify_all();
    });
}

const AudioSample *BellSound::BellAt(unsigned rate)
{
    if (current_ && current_->rate == rate)
        return current_;
    for (const auto &sample : resampled_) {
        if (sample->rate == rate) {
            current_ = sample.get();
            return current_;
        }
    }
    // The stream opened at another rate than asked for: once, from the file's.
    auto sample = std::make_unique<AudioSample>();
    sample->frames = Resample(original_->frames, original_->rate, rate);
    sample->rate = rate;
    // Each rate is resampled at most once and kept for good.
    resampled_.push_back(std::move(sample));
    current_ = resampled_.back().get();
    return current_;
}

void BellSound::MessageBeep()
{
    if (!ready_) {
        // Prepare does nothing if a load has already started; otherwise the first beep pays for
        // the search and decoding.
        Prepare();
        std::unique_lock<std::mutex> guard(lock_);
        loadedChanged_.wait(guard, [this] { return loaded_; });
        if (decoded_)
            resampled_.push_back(std::move(decoded_));
        else
            qInfo("System sound: no bell found in the sound theme; using the display's bell");
        ready_ = true;
        guard.unlock();
        // The loader has already notified and only returns, so this join does not wait long.
        loader_.join(); // it has done its work
    }
    AudioOut &out = out_ ? *out_ : Audio();
    // No bell, or an output that will not start, gives the fallback.
    if (resampled_.empty() || !out.Start()) {
        fallback_();
        return;
    }
    // Outside a beat the instant is -1. That means "at once", and if the stream is not yet
    // running, Push refuses it, so the fallback sounds.
    if (!out.PostSample(BellAt(out.SampleRate()), 1.0f, CurrentBeatInstant()))
        fallback_();
}

// ---- the sound in use

namespace {

SystemSound *installed = nullptr;

BellSound &RealBell()
{
    // Never released: the output's callback may be mixing the bell at exit.
    static BellSound *bell = new BellSound;
    return *bell;
}

} // namespace

void MessageBeep()
{
    // The real bell is created only when no other sound is installed.
    if (installed)
        installed->MessageBeep();
    else
        RealBell().MessageBeep();
}

SystemSound *SetSystemSound(SystemSound *sound)
{
    // Returns the previous sound so a caller can put it back.
    SystemSound *previous = installed;
    installed = sound;
    return previous;
}

// Always prepares the real bell, even while another sound is installed.
void PrepareSystemSound() { RealBell().Prepare(); }

} // namespace platform
