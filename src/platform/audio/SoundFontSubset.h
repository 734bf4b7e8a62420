#pragma once
// A few presets of a SoundFont as a SoundFont of their own: what the
// built-in synth plays, read up front without the rest of the file.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace platform {

struct PresetNumber {
    int bank = 0;
    int program = 0;
};

// The SoundFont made of every preset of another numbered as one of those
// asked for, the instruments they use and the samples those use: the same
// zones, generators and modulators, each sample's points followed by the 46
// silent ones the format asks for, and the INFO list as it stands. It holds
// only its preset data; the samples' points are read from the file when
// they are read from it, so that they are never in memory twice.
class SoundFontSubset {
public:
    // Null, with `error` said, when the file is no SoundFont this can read,
    // or holds none of those presets.
    static std::unique_ptr<SoundFontSubset> Make(const QString &path, const std::vector<PresetNumber> &presets,
                                                 QString *error = nullptr);

    qint64 Size() const { return size_; }
    // Copies `length` bytes from `at` to `out`: false when they lie outside
    // it, or the file cannot give them.
    bool Read(qint64 at, qint64 length, char *out);
    // The whole of it; empty when the file cannot give it.
    QByteArray ReadAll();
    // Tells it from another subset: the file it comes from, and a hash of
    // what it holds of its own.
    QByteArray Identity() const;

private:
    explicit SoundFontSubset(const QString &path) : file_(path) {}
    enum class From { Own, File, Silence };
    struct Piece {
        qint64 at;     // where it begins in the subset
        qint64 length;
        From from;
        qint64 source; // where it begins in own_ or in the file
    };
    void AddOwn(const QByteArray &bytes);
    void AddFile(qint64 at, qint64 length);
    void AddSilence(qint64 length);
    void Add(From from, qint64 source, qint64 length);

    QFile file_;
    QByteArray own_;
    std::vector<Piece> pieces_;
    qint64 size_ = 0;
};

} // namespace platform
