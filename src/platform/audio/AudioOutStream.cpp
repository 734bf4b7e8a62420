// The output's stream at the server: opening, parking, resuming and closing
// it, on the keeper's thread, and the synth its callback renders from.
#include "platform/audio/AudioOut.h"

#include "platform/audio/Futex.h"

#include <QtGlobal>

namespace platform {

void AudioOut::Stop()
{
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!running_.load() && !parked_)
        return;
    device_->Close();
    parked_ = false;
    running_.store(false, std::memory_order_release);
    callbackTid_.store(0, std::memory_order_relaxed);
}

void AudioOut::Idle()
{
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!running_.load())
        return;
    // Once parked, no callback runs until the stream is resumed.
    parked_ = device_->Park();
    running_.store(false, std::memory_order_release);
    callbackTid_.store(0, std::memory_order_relaxed);
}

bool AudioOut::Broken() const { return running_.load() && device_->Broken(); }

std::string AudioOut::DeviceName() const { return device_->Name(); }

bool AudioOut::Start()
{
    if (Running() && !device_->Broken())
        return true;
    if (Running()) {
        qWarning("Audio output: the %s stream stopped; restarting it", device_->Name().c_str());
        Stop();
    }
    if (Resume())
        return true;
    // Opening may wait for the server: no lock is held meanwhile.
    if (!device_->Open(*this, RequestedRate, RequestedPeriod))
        return false;

    std::lock_guard<std::mutex> guard(deviceLock_);
    const unsigned rate = device_->SampleRate();
    const unsigned period = device_->PeriodFrames();
    BlockSynth *synth = synth_.load(std::memory_order_relaxed);
    if (synth && synth->SampleRate() != double(rate))
        synth->SetSampleRate(rate);

    // The callback's state is set here, all of it, before the device starts
    // and calls back; from then on the callback alone touches it. What was
    // posted while the stream was closed stays queued, to play now.
    ResetCallback(rate, period);

    if (!device_->Start()) {
        device_->Close();
        return false;
    }
    // Known once the stream exists; the callback only reads it.
    placement_.SetQueue(device_->QueuedFrames());
    // Told before the stream counts as running, so that whoever waits for
    // it to run hears of the opening first, never after.
    if (everStarted_)
        qInfo("Audio output: the sound server's stream was opened again; the beat's timing starts afresh");
    everStarted_ = true;
    qInfo("Audio output: %s, %u Hz, %u frames a period; a sound is posted %.1f ms ahead, heard %.1f ms after "
          "its beat",
          device_->Name().c_str(), rate, period, double(LeadNs()) / 1e6, double(LatencyNs()) / 1e6);
    running_.store(true, std::memory_order_release);
    return true;
}

bool AudioOut::Resume()
{
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!parked_)
        return false;
    parked_ = false;
    // As for a stream opened afresh: the server's playback moved on while
    // it stood, so the map starts anew; what was posted meanwhile plays.
    ResetCallback(device_->SampleRate(), device_->PeriodFrames());
    if (!device_->Resume())
        return false;
    running_.store(true, std::memory_order_release);
    qInfo("Audio output: the sound server's stream plays again; the beat's timing starts afresh");
    return true;
}

void AudioOut::ResetCallback(unsigned rate, unsigned period)
{
    placement_.Reset(rate, period);
    mixer_.Reset(rate, gainTarget_.load(std::memory_order_relaxed));
    underflowSeen_ = false;
    lateWaits_ = false;
    takeBackFrom_ = Mixer::Unplaced;
    silenceFrom_ = Mixer::Unplaced;
    reachNs_ = device_->WritesOver() ? 0 : -1;
    maxEarly_.store(0);
    maxLate_.store(0);
    rate_.store(rate, std::memory_order_release);
    period_.store(period, std::memory_order_release);
}

void AudioOut::AttachSynth(BlockSynth *synth)
{
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        const unsigned rate = SampleRate();
        if (synth && rate && synth->SampleRate() != double(rate))
            synth->SetSampleRate(rate);
        // Sequentially consistent, as the callback's count and load of it
        // are: either the load below sees a render under way, or that
        // render began after this store and takes the new synth.
        synth_.store(synth);
    }
    const uint32_t seen = renders_.load();
    if (seen % 2 == 0)
        return;
    // A render that began with the previous synth may still use it: wait
    // until it ends, however long that takes. The count's release at the
    // render's end orders all its use of the synth before this returns.
    detaching_.fetch_add(1);
    while (renders_.load() == seen)
        FutexWait(renders_, seen);
    detaching_.fetch_sub(1);
}

} // namespace platform
