#pragma once
// What the output's callback mixes: the built-in synthesiser driven one block
// at a time, decoded samples (the bell), the events that start them in order
// of frame, the volume's ramp, and what was handed to the server lately, so
// that a take-back can render it again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// A synthesiser that the output drives one block at a time on its callback
// thread. Messages for a block are given before the block is rendered, each
// with the frame within the block where it belongs.
class BlockSynth {
public:
    enum : int { BlockFrames = 64 };
    virtual ~BlockSynth() = default;
    virtual double SampleRate() const = 0;
    // Not while an output renders it.
    virtual void SetSampleRate(double rate) = 0;
    // Callback thread: a MIDI short message (status lowest) for the next block.
    virtual void Message(uint32_t message, int offset) = 0;
    // Callback thread: adds the next block (BlockFrames interleaved stereo frames) to `out`.
    virtual void RenderBlock(float *out) = 0;
};

// Decoded sound, interleaved stereo at the output's rate. Must outlive every
// output that plays it.
struct AudioSample {
    std::vector<float> frames;
    unsigned rate = 0;
    size_t FrameCount() const { return frames.size() / 2; }
};

// One thing the UI thread asks of the stream.
struct OutEvent {
    enum Kind : uint8_t {
        Midi,
        Sample,
        Revoke,  // what was posted for after atNs is not heard
        Silence, // nothing is heard after atNs
    } kind;
    uint32_t message;
    float gain;
    const AudioSample *sample;
    int64_t atNs;      // when it is to be heard; Asap (-1) for at once
    int64_t frame;     // callback side: where it starts; Unplaced while the map is unknown
    int64_t wantFrame; // callback side: where its instant falls, when that had passed
    bool waited;       // posted while the stream was closed, to play once it opens
    int64_t postedNs;  // when it was posted: one beat's sounds are posted together
    // Starts a sound, as opposed to ending one or changing a controller.
    bool Starts() const
    {
        return kind == Sample || (kind == Midi && (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0);
    }
};

// Callback side only, but for Reset, which comes before the stream starts.
class Mixer {
public:
    static constexpr int N = BlockSynth::BlockFrames;
    enum : size_t { PendingMax = 256, MaxVoices = 16, StartsKept = 32 };
    static constexpr int64_t Unplaced = INT64_MAX;
    // A take-back can render again this long of what was handed out.
    static constexpr double HistorySeconds = 1.0;
    // A change of gain is spread over this long at most, so that it never clicks.
    static constexpr double GainRampSeconds = 0.010;

    // Before the stream starts (it may allocate): a new stream at `rate`,
    // its gain where it is meant to be.
    void Reset(unsigned rate, float gain);

    // Frames handed out so far: the first of the next callback.
    int64_t Handed() const { return handed_; }
    // The first frame not yet rendered: the first free frame.
    int64_t RenderedTo() const { return renderedTo_; }
    // The earliest frame a take-back can render again.
    int64_t EarliestRewritable() const { return handed_ - historyFrames_; }

    // False when the list is full.
    bool Insert(const OutEvent &e);
    size_t PendingCount() const { return pendingCount_; }
    OutEvent &Pending(size_t i) { return pending_[i]; }
    // Drops the pending events whose `keep` is false, then puts the rest in
    // order of frame again, stable.
    template <class Keep>
    void Refile(Keep keep)
    {
        size_t kept = 0;
        for (size_t i = 0; i < pendingCount_; ++i)
            if (keep(pending_[i]))
                pending_[kept++] = pending_[i];
        const size_t count = kept;
        pendingCount_ = 0;
        for (size_t i = 0; i < count; ++i) {
            const OutEvent e = pending_[i];
            Insert(e);
        }
    }
    // Drops what waits for an instant after `atNs`.
    void DropAfter(int64_t atNs);
    // The first frame of a sound already rendered that belongs to an
    // instant after `atNs`; Unplaced for none.
    int64_t StartedAfter(int64_t atNs) const;

    // Hands out the next `frames` interleaved stereo frames.
    void Fill(float *out, unsigned frames, BlockSynth *synth, float gainTarget);
    // Renders again from `frame` on, which was handed out but may still be
    // changed: what was heard from there fades out over a block, every
    // sound rings no further, and what is pending there is mixed in. At
    // least a block and at most the history back. Returns how many frames
    // the next Fill hands out again.
    int64_t Rewind(int64_t frame);
    // Where nothing handed out can change: what rings fades out over the
    // block that holds `frame` (the next, when that is past) and then stops.
    void CutAhead(int64_t frame);
    // Sounds that started later than their frame, over every stream.
    uint64_t LateStarts() const { return lateStarts_; }

private:
    struct Voice {
        const float *data = nullptr;
        int64_t frames = 0;
        int64_t pos = 0;
        float gain = 1;
        int start = 0; // offset within the first block
    };
    struct Started {
        int64_t atNs = 0;
        int64_t frame = Unplaced;
    };
    void RenderBlock(BlockSynth *synth, float gainTarget);
    void StartVoice(const OutEvent &e, int offset);
    void ApplyGain(float target);

    int64_t handed_ = 0;
    int64_t renderedTo_ = 0;
    float block_[2 * N] = {};
    int blockPos_ = N; // frames of block_ already handed out
    OutEvent pending_[PendingMax];
    size_t pendingCount_ = 0;
    Voice voices_[MaxVoices];
    float gain_ = 1.0f;
    float gainStep_ = float(1.0 / (GainRampSeconds * 48000));
    // The sounds started lately, so that taking one back knows where it is.
    Started starts_[StartsKept];
    size_t nextStart_ = 0;
    // What was handed out, by frame modulo its size.
    std::vector<float> history_;
    int64_t historyFrames_ = 0;
    // A fade of what was heard, mixed into the blocks rendered again.
    float fadeOld_[2 * N] = {};
    int64_t fadeFrom_ = Unplaced;
    bool soundOff_ = false; // the next block first silences the synthesiser
    int64_t cutAt_ = Unplaced; // the block that holds it fades out and starts nothing
    uint64_t lateStarts_ = 0;
};

} // namespace platform
