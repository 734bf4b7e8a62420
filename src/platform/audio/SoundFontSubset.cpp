/*
 * Builds a smaller SoundFont from the presets asked for. Make parses the RIFF lists and copies the
 * matching preset headers and zones. It renumbers the instruments they point to, then the samples
 * those point to, in order of first use, and lays out the new file as a list of pieces. A piece is
 * bytes held in own_ (heads, INFO, preset data), a range of the original file (sample data), or a
 * run of zeros. Read finds the piece holding an offset by binary search and fills the output piece
 * by piece, so sample data is read from the file only on demand.
 */
#include "platform/audio/SoundFontSubset.h"

#include "platform/audio/Riff.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace platform {

using namespace riff;

namespace {

// Record sizes of the preset data's lists.
constexpr qint64 PresetSize = 38, InstrumentSize = 22, BagSize = 4, ModSize = 10, GenSize = 4, SampleSize = 46;
// In a preset zone the generator InstrumentGen names the instrument; in an instrument zone
// SampleGen names the sample. These are the only generator amounts renumbered.
constexpr uint16_t InstrumentGen = 41, SampleGen = 53;
// Bits of the sample header's type word, read at offset 44.
constexpr uint16_t RomSample = 0x8000, VorbisSample = 0x10;
// Zero points written after each 16-bit sample's data, and zero bytes after its sm24 data.
constexpr qint64 SilentPoints = 46;

// The name, then zeros up to `size` bytes, used as the closing record of a header list.
QByteArray Terminal(const char *name, qint64 size)
{
    QByteArray record(size, '\0');
    std::copy(name, name + std::char_traits<char>::length(name), record.begin());
    return record;
}

// One level of the preset data: the presets or the instruments, each with
// its zones (bags), and each zone with its generators and modulators.
struct Level {
    QByteArray headers, bags, mods, gens;
    qint64 headerSize;
    qint64 bagAt;     // where in a header its first zone's number is
    uint16_t linkGen; // the generator naming what a zone plays: its instrument, or its sample

    // Counts the terminal record too, so real headers are numbered 0 to Headers() - 2.
    qint64 Headers() const { return headers.size() / headerSize; }
    // A header's zones run from its own first bag to the next header's, so the last real header's
    // end is read from the terminal record.
    uint16_t FirstBag(qint64 h) const { return U16(headers, h * headerSize + bagAt); }
};

struct Written {
    QByteArray headers, bags, mods, gens;
};

// Copies header `h` with its zones, the generators naming what a zone plays
// renumbered by `link`.
template <class Link>
void CopyZones(const Level &in, qint64 h, Written &out, Link link)
{
    // The counts include the terminal bag; bagTo must lie below it so that bag b + 1 exists when
    // the end of zone b is read.
    const qint64 bags = in.bags.size() / BagSize, gens = in.gens.size() / GenSize, mods = in.mods.size() / ModSize;
    const uint16_t bagFrom = in.FirstBag(h), bagTo = in.FirstBag(h + 1);
    if (bagFrom > bagTo || bagTo >= bags)
        throw Unreadable("has zones out of order");
    QByteArray header = in.headers.mid(h * in.headerSize, in.headerSize);
    // The copied header points at where its zones now begin in the output.
    Set16(header, in.bagAt, uint16_t(out.bags.size() / BagSize));
    out.headers += header;
    for (qint64 b = bagFrom; b < bagTo; ++b) {
        // A zone's generators and modulators end where the next bag's begin; the terminal bag ends
        // the last zone.
        const uint16_t genFrom = U16(in.bags, b * BagSize), genTo = U16(in.bags, (b + 1) * BagSize);
        const uint16_t modFrom = U16(in.bags, b * BagSize + 2), modTo = U16(in.bags, (b + 1) * BagSize + 2);
        if (genFrom > genTo || genTo > gens || modFrom > modTo || modTo > mods)
            throw Unreadable("has generators or modulators out of order");
        // Output indices are counts of records written so far, so each copied zone stays
        // contiguous.
        Add16(out.bags, uint16_t(out.gens.size() / GenSize));
        Add16(out.bags, uint16_t(out.mods.size() / ModSize));
        for (qint64 g = genFrom; g < genTo; ++g) {
            QByteArray gen = in.gens.mid(g * GenSize, GenSize);
            // Only the linking generator's amount changes: an instrument numbered 7 in the file
            // that is the second one used becomes 1.
            if (U16(gen, 0) == in.linkGen)
                Set16(gen, 2, link(U16(gen, 2)));
            out.gens += gen;
        }
        out.mods += in.mods.mid(modFrom * ModSize, (modTo - modFrom) * ModSize);
    }
}

// Closes a level as the format lays it out: a terminal header pointing past the last zone, a
// terminal bag pointing past the last generator and modulator, and one zeroed modulator and
// generator record.
void Finish(const Level &in, Written &out, const char *terminal)
{
    QByteArray last = Terminal(terminal, in.headerSize);
    Set16(last, in.bagAt, uint16_t(out.bags.size() / BagSize));
    out.headers += last;
    Add16(out.bags, uint16_t(out.gens.size() / GenSize));
    Add16(out.bags, uint16_t(out.mods.size() / ModSize));
    out.mods += QByteArray(ModSize, '\0');
    out.gens += QByteArray(GenSize, '\0');
    // Indices are stored in 16 bits, so no more than 65535 records of a kind can be referred to.
    if (out.bags.size() / BagSize > 0xFFFF || out.gens.size() / GenSize > 0xFFFF || out.mods.size() / ModSize > 0xFFFF)
        throw Unreadable("has more zones than a SoundFont holds");
}

// New numbers, in order of first use, for what the zones refer to.
class Renumbering {
public:
    // `count` is the number of real records, which the caller gives without the terminal, so a
    // reference to the terminal is refused.
    explicit Renumbering(qint64 count) : count_(count) {}
    uint16_t operator()(uint16_t old)
    {
        if (old >= count_)
            throw Unreadable("refers to an instrument or sample it does not hold");
        // A new number is the count already assigned: first references 5, 2, 5 get 0, 1, 0.
        const auto [it, added] = numbers_.emplace(old, uint16_t(order_.size()));
        if (added)
            order_.push_back(old);
        return it->second;
    }
    const std::vector<uint16_t> &Order() const { return order_; }
    // The new number of one already numbered, or -1.
    int Find(uint16_t old) const
    {
        const auto it = numbers_.find(old);
        return it == numbers_.end() ? -1 : it->second;
    }

private:
    qint64 count_;
    std::map<uint16_t, uint16_t> numbers_;
    std::vector<uint16_t> order_;
};

} // namespace

std::unique_ptr<SoundFontSubset> SoundFontSubset::Make(const QString &path, const std::vector<PresetNumber> &presets,
                                                       QString *error)
{
    std::unique_ptr<SoundFontSubset> subset(new SoundFontSubset(path));
    try {
        if (!subset->file_.open(QIODevice::ReadOnly))
            throw Unreadable("cannot be read");
        Source source(subset->file_);
        // Read throws on a short read, so every early problem ends at the catch below.
        const QByteArray head = source.Read(0, 12);
        if (!head.startsWith("RIFF") || head.mid(8, 4) != "sfbk")
            throw Unreadable("is no SoundFont");
        // The form ends 8 bytes past its length field; a file shorter than that is refused.
        const qint64 end = 8 + qint64(U32(head, 4));
        if (end > source.Size())
            throw Unreadable("is cut short");
        std::map<QByteArray, Span> lists;
        Chunks(source, 12, end, &lists);
        const Span info = lists["INFO"], sdta = lists["sdta"], pdta = lists["pdta"];
        // The check treats a negative position as a list not found.
        if (info.at < 0 || sdta.at < 0 || pdta.at < 0)
            throw Unreadable("lacks a SoundFont's lists");
        std::map<QByteArray, Span> samples = Chunks(source, sdta.at, sdta.at + sdta.size);
        std::map<QByteArray, Span> data = Chunks(source, pdta.at, pdta.at + pdta.size);
        auto read = [&](const char *id, qint64 recordSize) {
            const Span span = data[id];
            // A list must hold a whole number of records and at least one, its terminal.
            if (span.at < 0 || span.size % recordSize || span.size < recordSize)
                throw Unreadable(std::string("has no usable ") + id + " list");
            return source.Read(span.at, span.size);
        };
        const Level presetLevel{read("phdr", PresetSize), read("pbag", BagSize), read("pmod", ModSize),
                                read("pgen", GenSize), PresetSize, 24, InstrumentGen};
        const Level instrumentLevel{read("inst", InstrumentSize), read("ibag", BagSize), read("imod", ModSize),
                                    read("igen", GenSize), InstrumentSize, 20, SampleGen};
        const QByteArray sampleHeaders = read("shdr", SampleSize);

        Written presetOut, instrumentOut;
        Renumbering instruments(instrumentLevel.Headers() - 1), sampleNumbers(sampleHeaders.size() / SampleSize - 1);
        // The loop skips the terminal preset; the program is read at offset 20 and the bank at 22.
        // A preset matching several requested numbers is still copied once.
        for (qint64 p = 0; p + 1 < presetLevel.Headers(); ++p) {
            const uint16_t program = U16(presetLevel.headers, p * PresetSize + 20);
            const uint16_t bank = U16(presetLevel.headers, p * PresetSize + 22);
            // std::ref makes every CopyZones call feed one shared Renumbering instead of a copy,
            // so numbers carry across presets.
            if (std::any_of(presets.begin(), presets.end(),
                            [&](const PresetNumber &n) { return n.bank == bank && n.program == program; }))
                CopyZones(presetLevel, p, presetOut, std::ref(instruments));
        }
        if (presetOut.headers.isEmpty())
            throw Unreadable("holds none of the presets played");
        // Order() is the new numbering, so instruments are written in first-use order; their
        // samples are numbered the same way.
        for (uint16_t i : instruments.Order())
            CopyZones(instrumentLevel, i, instrumentOut, std::ref(sampleNumbers));
        Finish(presetLevel, presetOut, "EOP");
        Finish(instrumentLevel, instrumentOut, "EOI");

        const Span smpl = samples["smpl"], sm24 = samples["sm24"];
        if (smpl.at < 0)
            throw Unreadable("has no sample data");
        // smpl holds 16-bit points, so its size in bytes halves to the point count.
        const qint64 points = smpl.size / 2;
        // Where each sample's data comes from, in the order laid out.
        struct Copy {
            qint64 from, length, silent;
        };
        std::vector<Copy> smplCopies, sm24Copies;
        qint64 smplSize = 0, sm24Size = 0;
        QByteArray shdrOut;
        for (uint16_t s : sampleNumbers.Order()) {
            QByteArray header = sampleHeaders.mid(s * SampleSize, SampleSize);
            const uint32_t start = U32(header, 20), stop = U32(header, 24);
            const uint16_t type = U16(header, 44);
            if (type & RomSample) {
                // FluidSynth plays no ROM sample: its header stays, pointing nowhere.
                for (int at = 20; at < 36; at += 4)
                    Set32(header, at, 0);
            } else if (type & VorbisSample) {
                // Compressed: its place is in bytes, its loop in the decoded points.
                if (start > stop || stop > smpl.size)
                    throw Unreadable("has a sample outside its data");
                // For compressed data the positions are byte offsets into smpl, so its bytes are
                // copied as they stand, with no silent tail.
                Set32(header, 20, uint32_t(smplSize));
                smplCopies.push_back({smpl.at + start, stop - start, 0});
                smplSize += stop - start;
                Set32(header, 24, uint32_t(smplSize));
            } else {
                if (start > stop || stop > points)
                    throw Unreadable("has a sample outside its data");
                // A 16-bit sample must begin on an even byte; after an odd-length compressed
                // sample, a one-byte silence moves smplSize from, say, 101 to 102.
                if (smplSize % 2)
                    smplCopies.push_back({0, 0, 1});
                smplSize += smplSize % 2;
                // How far the sample moves, in points: placed at point 300 with start 1000, moved
                // is -700.
                const qint64 moved = smplSize / 2 - qint64(start);
                // The points are copied from the file, followed by 46 silent points, that is 92
                // bytes.
                smplCopies.push_back({smpl.at + 2 * qint64(start), 2 * qint64(stop - start), 2 * SilentPoints});
                smplSize += 2 * (qint64(stop - start) + SilentPoints);
                // sm24 holds one byte per point, so the same range from `start` is copied with 46
                // silent bytes.
                sm24Copies.push_back({sm24.at + start, stop - start, SilentPoints});
                sm24Size += stop - start + SilentPoints;
                // The start, end and both loop positions shift by `moved`, clamped at zero.
                for (int at = 20; at < 36; at += 4)
                    Set32(header, at, uint32_t(std::max<qint64>(0, qint64(U32(header, at)) + moved)));
            }
            // A stereo partner left out leaves its sample to sound alone, as
            // FluidSynth plays each anyway.
            const int partner = sampleNumbers.Find(U16(header, 42));
            // Find gives -1 for a partner outside the subset, which is written as sample 0.
            Set16(header, 42, uint16_t(std::max(partner, 0)));
            shdrOut += header;
        }
        shdrOut += Terminal("EOS", SampleSize);
        if (smplSize > qint64(UINT32_MAX) / 2)
            throw Unreadable("has more sample data than a SoundFont holds");
        // The low bytes of 24-bit samples, kept where every point has one.
        const bool low24 = sm24.at >= 0 && sm24.size >= points && 2 * sm24Size == smplSize;

        // The INFO list is copied whole into the subset's own bytes.
        const QByteArray infoList = List("INFO", source.Read(info.at, info.size));
        const QByteArray presetList = List(
            "pdta", Chunk("phdr", presetOut.headers) + Chunk("pbag", presetOut.bags) + Chunk("pmod", presetOut.mods)
                        + Chunk("pgen", presetOut.gens) + Chunk("inst", instrumentOut.headers)
                        + Chunk("ibag", instrumentOut.bags) + Chunk("imod", instrumentOut.mods)
                        + Chunk("igen", instrumentOut.gens) + Chunk("shdr", shdrOut));
        // The smpl chunk's 8-byte head plus its data, padded to an even size.
        const qint64 smplChunk = 8 + smplSize + smplSize % 2;
        const qint64 sm24Chunk = low24 ? 8 + sm24Size + sm24Size % 2 : 0;
        const qint64 sampleList = 12 + smplChunk + sm24Chunk;
        // The RIFF head and "sfbk" (12 bytes), then INFO, the sdta list and pdta.
        const qint64 total = 12 + infoList.size() + sampleList + presetList.size();
        // Chunk heads give lengths without their own 8 bytes, hence total - 8 and sampleList - 8.
        subset->AddOwn(ChunkHead("RIFF", total - 8) + "sfbk" + infoList + ChunkHead("LIST", sampleList - 8) + "sdta");
        // Each copy adds its file range and then its silent tail, and an odd size gets one pad
        // byte, so the pieces add up to the size in the head.
        auto lay = [&](const char *id, const std::vector<Copy> &copies, qint64 size) {
            subset->AddOwn(ChunkHead(id, size));
            for (const Copy &c : copies) {
                subset->AddFile(c.from, c.length);
                subset->AddSilence(c.silent);
            }
            subset->AddSilence(size % 2);
        };
        lay("smpl", smplCopies, smplSize);
        if (low24)
            lay("sm24", sm24Copies, sm24Size);
        subset->AddOwn(presetList);
        // size_ counts every piece added; a mismatch with the reckoned total is thrown and caught
        // below like any other failure.
        if (subset->size_ != total)
            throw std::logic_error("the SoundFont's size was reckoned wrong");
        return subset;
    } catch (const std::exception &e) {
        // Make then returns null, with the exception's message in `error` when one was asked for.
        if (error)
            *error = QString::fromStdString(e.what());
    }
    return nullptr;
}

// Zero lengths add no piece. A piece merges with the last one when it is of the same kind and,
// unless silence, continues the same source: file bytes 100 to 149 followed by 150 to 199 become
// one piece of length 100.
void SoundFontSubset::Add(From from, qint64 source, qint64 length)
{
    if (length <= 0)
        return;
    Piece *last = pieces_.empty() ? nullptr : &pieces_.back();
    if (last && last->from == from && (from == From::Silence || last->source + last->length == source))
        last->length += length;
    else
        pieces_.push_back(Piece{size_, length, from, source});
    size_ += length;
}

void SoundFontSubset::AddOwn(const QByteArray &bytes)
{
    const qint64 at = own_.size();
    own_ += bytes;
    Add(From::Own, at, bytes.size());
}

void SoundFontSubset::AddFile(qint64 at, qint64 length) { Add(From::File, at, length); }

void SoundFontSubset::AddSilence(qint64 length) { Add(From::Silence, 0, length); }

bool SoundFontSubset::Read(qint64 at, qint64 length, char *out)
{
    // A request reaching past the end is refused whole rather than cut short.
    if (at < 0 || length < 0 || at + length > size_)
        return false;
    // The first piece that ends after `at`.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                  [](qint64 a, const Piece &p) { return a < p.at + p.length; });
    // Add only appends, so pieces are sorted and contiguous and upper_bound finds the first piece
    // ending after `at`. With pieces own [0,12) and file [12,112), Read(10, 5) takes 2 bytes from
    // the first piece, then 3 from the second at offset 0.
    while (length > 0 && piece != pieces_.end()) {
        const qint64 offset = at - piece->at;
        const qint64 n = std::min(length, piece->length - offset);
        switch (piece->from) {
        case From::Own:
            std::memcpy(out, own_.constData() + piece->source + offset, size_t(n));
            break;
        case From::File:
            // File pieces are read at this moment, so their bytes are not held in memory.
            if (!file_.seek(piece->source + offset) || file_.read(out, n) != n)
                return false;
            break;
        case From::Silence:
            std::memset(out, 0, size_t(n));
            break;
        }
        out += n;
        at += n;
        length -= n;
        ++piece;
    }
    return length == 0;
}

QByteArray SoundFontSubset::ReadAll()
{
    // If any piece fails, nothing is returned rather than a partly filled buffer.
    QByteArray all(size_, Qt::Uninitialized);
    return Read(0, size_, all.data()) ? all : QByteArray();
}

QByteArray SoundFontSubset::Identity() const
{
    // own_ holds the chosen presets' headers and zones, so its hash varies with the presets taken
    // from the same file.
    return file_.fileName().toUtf8() + '#' + QByteArray::number(quint64(qHash(own_, 0)), 16);
}

} // namespace platform
