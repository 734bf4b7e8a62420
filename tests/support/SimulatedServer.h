#pragma once
// A sound server on virtual time, driving an audio output the way a real
// one does: its sink plays the stream at the card's true rate, it wakes once
// a period of the sink and asks for what its queue misses (uneven sizes when
// it resamples, in pieces when its blocks are smaller), fills the queue in a
// burst at the start, may change its period while playing, and runs dry when
// its requests stop. A request carries what the server last told of
// playback, as the real ones tell it: an exact report each time (the ideal,
// which no server is), PulseAudio's timing updates (10 ms after the start,
// their spacing doubling to 1.5 s, none with a request in between nor with
// the one after an underflow, the first at the latency an idle sink had),
// PipeWire's PulseAudio service (the same cadence, but its read index is
// what the graph took at its last cycle for the next, with no sink latency,
// stamped when it answers: a frame said to play up to a quantum sooner than
// it does; its first report sooner still, and its reports may step for good
// while the sink plays on evenly), or PipeWire's own
// stream (each cycle, one quantum queued, so the delay it reports follows
// the quantum). Now and then a report may be off by a millisecond or two,
// as a pipe sink's are, and a young stream's first may be a period off.

#include "OfflineAudio.h"

#include "platform/audio/AudioOut.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ServerPlan {
    enum class Reports { Ideal, PulseAudio, PipeWirePulse, PipeWire };
    Reports reports = Reports::Ideal;
    int64_t idleLatencyNs = 0; // the sink latency the first timing update says; 0: as the rest
    int disturbEvery = 0;      // every n-th report that reaches the program is off...
    int64_t disturbNs = 0;     // ...by this much, late and early in turn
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
    // The stream's first this many reports say its frames play a period
    // (of the sink) sooner than they do, as PipeWire's first cycle of a
    // stream says of the buffer it takes a cycle ahead.
    int earlyReports = 0;
    // The stream's first report says its frames play this much sooner still.
    int64_t firstReportEarlyNs = 0;
    // From this long after the start on, every report says frames play this
    // much later (negative: sooner), with no change in playback.
    int64_t reportStepAfterNs = -1;
    int64_t reportStepNs = 0;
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
    // The most a report can say a frame plays sooner than it does, beyond
    // the stream's first: what the program cannot tell from the reports, so
    // where its beats may all sit late alike.
    int64_t ReportEarlyNs() const;
    // Requests that carried a report, and how many of them were disturbed.
    int Reported() const { return reported_; }
    // Reports that reached the program before its requests first stopped.
    int ReportedBeforeStop() const { return reportedBeforeStop_ < 0 ? reported_ : reportedBeforeStop_; }
    int Disturbed() const { return disturbed_; }
    // Every frame whose left sample was not silent, as written.
    struct Sound {
        int64_t frame;
        float level;
    };
    const std::vector<Sound> &Sounds() const { return sounds_; }

private:
    // What a timing update says: the stream frame read (about to reach the
    // sink) at `stampNs`, the sink's latency beyond it, and whether it played.
    struct Update {
        int64_t stampNs = 0;
        double readFrame = 0;
        int64_t sinkNs = 0;
        bool playing = false;
    };
    bool Timed() const;
    void Measure(int64_t ns);
    void RunUpdates(int64_t ns);
    int64_t ReportFor(int64_t now);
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
    // Timing updates: the next one due, their spacing, one forced by an
    // underflow or a start of playback, the last measured and whether a
    // request has passed it on.
    int64_t nextUpdateNs_ = 0;
    int64_t updateGapNs_ = 0;
    int64_t forcedUpdateNs_ = -1;
    Update update_;
    bool updateFresh_ = false;
    int updates_ = 0;
    // The graph's last cycle, what PipeWire's PulseAudio service reports from.
    int64_t cycleNs_ = 0;
    double cycleHeard_ = 0;
    int reported_ = 0;
    int reportedBeforeStop_ = -1;
    int disturbed_ = 0;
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
