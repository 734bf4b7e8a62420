#pragma once
// A sound server on virtual time, driving an audio output the way a real
// one does: its sink plays the stream at the card's true rate, it wakes once
// a period of the sink and asks for what its queue misses (uneven sizes when
// it resamples, in pieces when its blocks are smaller), fills the queue in a
// burst at the start, may change its period while playing, and runs dry when
// its requests stop. Each request carries what the server knows of playback.

#include "OfflineAudio.h"

#include "platform/audio/AudioOut.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ServerPlan {
    unsigned streamRate = 48000;
    unsigned sinkRate = 48000;
    unsigned period = 1024;     // sink frames between wake-ups
    unsigned pieceFrames = 0;   // a request comes in pieces of at most this; 0: whole
    double ppm = 0;             // the card's crystal against the system clock; positive is fast
    struct Change {
        int64_t afterNs; // from the start
        unsigned period;
    };
    std::vector<Change> periodChanges;
    struct Stop {
        int64_t afterNs; // from the start
        int64_t forNs;
    };
    std::vector<Stop> requestStops; // the sink plays on, and runs dry
    int64_t lateWakeAfterNs = -1;   // the first wake-up from then on comes late...
    int64_t lateWakeByNs = 0;       // ...by this much
    bool reportUnderflow = true;    // the server says when it ran dry
    int64_t sinkLatencyNs = 0;      // from the queue's head to the ear, beyond what the device says
    // The most the sink's period will be, for the queue the server keeps.
    unsigned LargestPeriod() const;
};

class SimulatedServer {
public:
    explicit SimulatedServer(const ServerPlan &plan);
    platform::AudioOut &Out() { return *out_; }
    const platform::AudioOut &Out() const { return *out_; }
    ManualTicks &Ticks() { return ticks_; }
    int64_t StartNs() const { return startNs_; }
    // Opens the output; the first wake-up comes at once.
    bool Start();
    // Runs the server's wake-ups up to `ns`, and sets the clock there.
    void RunUntil(int64_t ns);

    // The stream frame (fractional) heard at `ns`; negative while nothing
    // of the stream is heard (before it starts, or while it runs dry).
    double HeardFrameAt(int64_t ns) const;
    // When stream frame `frame` was heard; negative for not yet.
    double HeardAt(double frame) const;
    int Underruns() const { return underruns_; }
    // Every frame whose left sample was not silent, as written.
    struct Sound {
        int64_t frame;
        float level;
    };
    const std::vector<Sound> &Sounds() const { return sounds_; }

private:
    void Wake(int64_t ns);
    void Consume(int64_t ns);
    bool Stopped(int64_t ns) const;

    ServerPlan plan_;
    ManualTicks ticks_;
    std::unique_ptr<platform::AudioOut> out_;
    double rate_;         // stream frames a second on the system clock
    unsigned period_;     // sink frames, as now
    size_t nextChange_ = 0;
    bool lateDone_ = false;
    int64_t startNs_ = 0;
    double nextWakeNs_ = 0;
    int64_t target_ = 0;  // stream frames the server keeps queued
    int64_t written_ = 0;
    double heard_ = 0;    // stream frames heard by clockNs_
    int64_t clockNs_ = 0;
    bool playing_ = false;
    bool ranDry_ = false;
    int underruns_ = 0;
    // Stretches of playback: from startNs, frames on from startFrame until endNs.
    struct Segment {
        double startNs;
        double startFrame;
        double endNs;
    };
    std::vector<Segment> segments_;
    std::vector<float> buffer_;
    std::vector<Sound> sounds_;
};
