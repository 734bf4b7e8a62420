#pragma once
// The device under the audio output: RtAudio in the program, stand-ins in tests.

#include <string>

namespace platform {

class AudioOut;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens a stereo float stream whose callback will call out.Render.
    // False when no output can be had. May block on a sound server that
    // does not answer, so only the stream's keeper calls it.
    virtual bool Open(AudioOut &out, unsigned rate, unsigned periodFrames) = 0;
    // Starts the callbacks of the open stream.
    virtual bool Start() = 0;
    virtual void Close() = 0;
    // Stops the callbacks but keeps the stream at the server, so that
    // Resume has it playing again sooner than an Open and a Start would.
    // False where the device cannot, and then it is closed, as by Close.
    virtual bool Park()
    {
        Close();
        return false;
    }
    // Starts the callbacks of a parked stream again; false where that
    // stream is gone meanwhile, and then it is closed: it is opened afresh.
    virtual bool Resume() { return false; }
    virtual unsigned SampleRate() const = 0;
    virtual unsigned PeriodFrames() const = 0;
    // Once started: how far ahead of being heard a frame can be when the
    // callback hands it over, at most (the server's queue and its
    // device's latency).
    virtual unsigned QueuedFrames() const { return 0; }
    // The stream stopped by itself (the server went away).
    virtual bool Broken() const { return false; }
    // Any thread, never waiting: something was taken back. A device that
    // can write over what it queued calls AudioOut::TakeBack on its
    // callback thread as soon as it can; others need do nothing.
    virtual void Wake() {}
    // Whether it writes over its queue when woken.
    virtual bool WritesOver() const { return false; }
    // Which sound system carries the stream, for the log.
    virtual std::string Name() const = 0;
};

} // namespace platform
