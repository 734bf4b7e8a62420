#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

void Mixer::Reset(unsigned rate, float gain)
{
    handed_ = 0;
    renderedTo_ = 0;
    blockPos_ = N;
    pendingCount_ = 0;
    for (Voice &v : voices_)
        v = Voice();
    for (Started &s : starts_)
        s = Started();
    nextStart_ = 0;
    gain_ = gain;
    gainStep_ = float(1.0 / (GainRampSeconds * rate));
    historyFrames_ = int64_t(std::lround(HistorySeconds * rate));
    history_.assign(size_t(2 * historyFrames_), 0.0f);
    fadeFrom_ = Unplaced;
    soundOff_ = false;
    cutAt_ = Unplaced;
}

bool Mixer::Insert(const OutEvent &e)
{
    if (pendingCount_ >= PendingMax)
        return false;
    // In order of frame, then arrival: a note-on and its note-off on the
    // same frame stay in that order.
    size_t i = pendingCount_;
    while (i > 0 && pending_[i - 1].frame > e.frame) {
        pending_[i] = pending_[i - 1];
        --i;
    }
    pending_[i] = e;
    ++pendingCount_;
    return true;
}

void Mixer::DropAfter(int64_t atNs)
{
    size_t kept = 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        const OutEvent &e = pending_[i];
        if (e.atNs < 0 || e.atNs <= atNs)
            pending_[kept++] = e;
    }
    pendingCount_ = kept;
}

int64_t Mixer::StartedAfter(int64_t atNs) const
{
    int64_t first = Unplaced;
    for (const Started &s : starts_)
        if (s.frame != Unplaced && s.atNs > atNs && s.frame >= EarliestRewritable())
            first = std::min(first, s.frame);
    return first;
}

void Mixer::StartVoice(const OutEvent &e, int offset)
{
    Voice *slot = nullptr;
    for (Voice &v : voices_) {
        if (!v.data) {
            slot = &v;
            break;
        }
    }
    if (!slot) {
        // All busy: the one furthest along has the least left to say.
        slot = &voices_[0];
        for (Voice &v : voices_)
            if (v.pos > slot->pos)
                slot = &v;
    }
    slot->data = e.sample->frames.data();
    slot->frames = int64_t(e.sample->FrameCount());
    slot->pos = 0;
    slot->gain = e.gain;
    slot->start = offset;
}

void Mixer::ApplyGain(float target)
{
    if (gain_ == target && target == 1.0f)
        return;
    // A straight line from where the gain stands towards the target, no
    // steeper than the ramp allows; the last frame of the block lands on its end.
    const float most = gainStep_ * N;
    const float end = std::fabs(target - gain_) <= most ? target : gain_ + (target > gain_ ? most : -most);
    const float step = (end - gain_) / N;
    for (int i = 0; i < N; ++i) {
        const float g = i + 1 == N ? end : gain_ + step * float(i + 1);
        block_[2 * i] *= g;
        block_[2 * i + 1] *= g;
    }
    gain_ = end;
}

void Mixer::RenderBlock(BlockSynth *synth, float gainTarget)
{
    const int64_t blockStart = renderedTo_;
    const int64_t blockEnd = blockStart + N;
    std::fill(std::begin(block_), std::end(block_), 0.0f);

    if (soundOff_ && synth) {
        // All Sound Off on every channel, before anything this block starts.
        for (uint32_t channel = 0; channel < 16; ++channel)
            synth->Message(0xB0u | channel | 120u << 8, 0);
    }
    soundOff_ = false;

    const bool cut = cutAt_ != Unplaced && cutAt_ < blockEnd;
    size_t used = 0;
    // A block that fades what rings out starts nothing: what falls in it
    // starts at the next one.
    while (!cut && used < pendingCount_ && pending_[used].frame < blockEnd) {
        const OutEvent &e = pending_[used];
        // An event placed before the block (late, or rendered again) starts at its first frame.
        const int offset = int(std::max<int64_t>(e.frame - blockStart, 0));
        if (e.kind == OutEvent::Midi) {
            if (synth)
                synth->Message(e.message, offset);
        } else {
            StartVoice(e, offset);
        }
        if (e.Starts()) {
            if (blockStart + offset > e.wantFrame)
                ++lateStarts_;
            starts_[nextStart_] = Started{e.atNs, blockStart + offset};
            nextStart_ = (nextStart_ + 1) % StartsKept;
        }
        ++used;
    }
    if (used) {
        std::move(pending_ + used, pending_ + pendingCount_, pending_);
        pendingCount_ -= used;
    }

    if (synth)
        synth->RenderBlock(block_);
    for (Voice &v : voices_) {
        if (!v.data)
            continue;
        const int64_t n = std::min<int64_t>(N - v.start, v.frames - v.pos);
        const float *src = v.data + 2 * v.pos;
        float *dst = block_ + 2 * v.start;
        for (int64_t i = 0; i < 2 * n; ++i)
            dst[i] += v.gain * src[i];
        v.pos += n;
        v.start = 0;
        if (v.pos >= v.frames)
            v.data = nullptr;
    }
    ApplyGain(gainTarget);

    if (cut) {
        // Down to nothing over the block, then nothing rings on.
        for (int i = 0; i < N; ++i) {
            const float g = float(N - 1 - i) / N;
            block_[2 * i] *= g;
            block_[2 * i + 1] *= g;
        }
        for (Voice &v : voices_)
            v = Voice();
        soundOff_ = true;
        cutAt_ = Unplaced;
    }
    if (fadeFrom_ != Unplaced) {
        // What was heard before the take-back goes on, fading, for a block.
        for (int i = 0; i < N; ++i) {
            const int64_t k = blockStart + i - fadeFrom_;
            if (k < 0 || k >= N)
                continue;
            const float g = float(N - 1 - k) / N;
            block_[2 * i] += g * fadeOld_[2 * k];
            block_[2 * i + 1] += g * fadeOld_[2 * k + 1];
        }
        if (blockEnd >= fadeFrom_ + N)
            fadeFrom_ = Unplaced;
    }
    renderedTo_ = blockEnd;
}

void Mixer::Fill(float *out, unsigned frames, BlockSynth *synth, float gainTarget)
{
    unsigned done = 0;
    while (done < frames) {
        if (blockPos_ == N) {
            RenderBlock(synth, gainTarget);
            blockPos_ = 0;
        }
        const unsigned n = std::min(frames - done, unsigned(N - blockPos_));
        const float *src = block_ + 2 * blockPos_;
        std::memcpy(out + 2 * done, src, sizeof(float) * 2 * n);
        // Kept, in pieces that wrap around the history's end.
        for (unsigned i = 0; i < n;) {
            const int64_t slot = (handed_ + i) % historyFrames_;
            const unsigned run = unsigned(std::min<int64_t>(n - i, historyFrames_ - slot));
            std::memcpy(history_.data() + 2 * slot, src + 2 * i, sizeof(float) * 2 * run);
            i += run;
        }
        blockPos_ += int(n);
        handed_ += n;
        done += n;
    }
}

int64_t Mixer::Rewind(int64_t frame)
{
    // Nothing before the stream's first frame was ever handed out.
    frame = std::max({frame, EarliestRewritable(), int64_t(0)});
    const int64_t again = handed_ - frame;
    if (again < N)
        return 0;
    for (int k = 0; k < N; ++k) {
        const int64_t slot = (frame + k) % historyFrames_;
        fadeOld_[2 * k] = history_[size_t(2 * slot)];
        fadeOld_[2 * k + 1] = history_[size_t(2 * slot + 1)];
    }
    fadeFrom_ = frame;
    for (Voice &v : voices_)
        v = Voice();
    for (Started &s : starts_)
        if (s.frame != Unplaced && s.frame >= frame)
            s = Started();
    soundOff_ = true;
    cutAt_ = Unplaced;
    renderedTo_ = frame;
    blockPos_ = N;
    handed_ = frame;
    return again;
}

void Mixer::CutAhead(int64_t frame)
{
    cutAt_ = std::min(cutAt_, std::max(frame, renderedTo_));
}

} // namespace platform
