#include "tools/main_job.h"

#include "beta/temp_file.h"
#include "host/headless_player.h"
#include "live/offline/offline_generation.h"
#include "plugin/plugin_processor.h"
#include "tools/job_files.h"
#include "tools/song_input.h"
#include "tools/tempo_limits.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvane::tools
{
namespace
{

using Processor = KelvaneTamberlynAudioProcessor;

// The status the job waits for, polled as often as the editor's timer would
// be at most: the result arrives from the worker thread.
constexpr auto kPollInterval = std::chrono::milliseconds (5);
// The capture's progress is shown every this many seconds of audio.
constexpr double kProgressSeconds = 15.0;

juce::String seconds (double value, int decimals = 1)
{
    return juce::String (value, decimals) + " s";
}

// A refusal of the job itself, with the lines in the user's terms that go
// before it.
struct JobRefusal : std::runtime_error
{
    JobRefusal (const std::string& text, juce::StringArray lines) : std::runtime_error (text),
                                                                    explanation (std::move (lines)) {}
    juce::StringArray explanation;
};

// The job's StopCheck answered true.
struct JobInterrupted
{
};

juce::String systemReason (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// `error` 0: the file was written but does not hold what it was written from.
[[noreturn]] void cannotWrite (const juce::File& file, int error)
{
    throw JobRefusal ("Could not write " + file.getFullPathName().toStdString(),
                      { error != 0 ? "The system's reason: " + systemReason (error)
                                   : juce::String ("The file does not hold what was written to it") });
}

// The name of `file` up to its last '.', cut in bytes: a name that is no valid
// UTF-8 (as a Latin-1 name is) keeps all its bytes.
juce::String stemOf (const juce::File& file)
{
    const std::string name = file.getFileName().toRawUTF8();
    const auto dot = name.rfind ('.');
    return juce::String (juce::CharPointer_UTF8 (name.substr (0, dot == std::string::npos || dot == 0 ? name.size() : dot).c_str()));
}

// Copies `from` to the new file `to` (which must not exist) with the system's
// own calls. 0, or the error that stopped it.
int copyFile (const juce::File& from, const juce::File& to)
{
    const int in = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
    {
        const int error = errno;
        ::close (in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer (1 << 16);
    for (;;)
    {
        const auto got = ::read (in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;)
        {
            const auto put = ::write (out, buffer.data() + done, static_cast<std::size_t> (got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error != 0)
            break;
    }
    if (::close (out) != 0 && error == 0)
        error = errno;
    ::close (in);
    return error;
}

// Holds the lock that the jobs of this user take in turns on an output folder
// while they switch its files.
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            cannotWrite (folder, errno);
        while (::flock (fd, LOCK_EX) != 0)
        {
            if (errno != EINTR)
            {
                const int error = errno;
                ::close (fd);
                cannotWrite (folder, error);
            }
        }
    }

    ~FolderLock() { ::close (fd); } // releases the lock

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
    int fd;
};

// Lines from the worker thread and the message thread, one at a time, each
// with the time since the job began. The worker's lines wait until the line of
// the finished capture is out, so that they follow it.
class ProgressLog
{
public:
    explicit ProgressLog (const ProgressSink& sinkToUse) : sink (sinkToUse) {}

    void say (const juce::String& line)
    {
        // The sink runs with this mutex held, so it must not call back into the log: one thread
        // cannot lock a std::mutex twice.
        const std::lock_guard lock (mutex);
        emit (line);
    }

    // Worker thread.
    void sayAfterCapture (const juce::String& line)
    {
        const std::lock_guard lock (mutex);
        if (captureDone)
            emit (line);
        else
            held.add (line);
    }

    void sayCaptureDone (const juce::String& line)
    {
        const std::lock_guard lock (mutex);
        emit (line);
        // The flag is set and the held lines go out under the same lock, so a worker line that
        // arrives meanwhile waits and comes after them.
        captureDone = true;
        for (const auto& h : held)
            emit (h);
        held.clear();
    }

private:
    // Callers must hold the mutex. The time is taken here, so a held line shows when it was
    // released, not when the worker reported it.
    void emit (const juce::String& line)
    {
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        if (sink)
            sink ("[" + juce::String (elapsed, 2).paddedLeft (' ', 6) + " s] " + line);
    }

    // A reference, not a copy: the caller's sink has to outlive the log.
    const ProgressSink& sink;
    std::mutex mutex;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool captureDone = false;
    juce::StringArray held;
};

// The bar (from 1) of the plan whose coverage holds `time`; times before the
// first bar or after the last fall to the nearest bar.
int barAt (const live::SongPerformancePlan& plan, live::MicroQn time)
{
    // 0 cannot be mistaken for a bar, since bars count from 1.
    if (plan.bars.empty())
        return 0;
    // Relies on the bars being in time order, with exclusive ends. With bars ending at 100 and
    // 200, time 99 gives bar 1 and time 100 gives bar 2. Starts are not tested, which is what puts
    // an earlier time into bar 1.
    for (std::size_t i = 0; i < plan.bars.size(); ++i)
        if (time < plan.bars[i].coverage.end)
            return static_cast<int> (i) + 1;
    return static_cast<int> (plan.bars.size());
}

MainJobSummary summarise (const live::OfflinePerformance& performance)
{
    const auto& plan = performance.plan;
    MainJobSummary summary;
    // The plan keeps the tempo in thousandths of a BPM: 93750 becomes 93.75.
    summary.bpm = static_cast<double> (plan.request.bpm) / 1000.0;
    summary.bars = static_cast<int> (plan.bars.size());
    summary.structureFallback = plan.structureFallback;
    // The window's end is exclusive, so the last bar is looked up one unit before it. A section
    // that ends where bar 9 starts is thus listed as ending in bar 8.
    for (const auto& section : plan.sections)
        summary.sections.push_back ({ section.type, barAt (plan, section.window.start), barAt (plan, section.window.end - 1) });
    for (const auto& transition : performance.transitionPlan.transitions)
    {
        summary.fills.push_back ({ barAt (plan, transition.fill.start), std::string (live::fillKindName (transition.kind)) });
        if (transition.crash)
            summary.crashes.push_back (barAt (plan, transition.landingBar.start));
    }
    return summary;
}

// Copies the current MIDI file and its reports into the output folder, named
// by `name` and their suffixes. Throws JobRefusal "Could not write PATH" with
// the system's reason when a copy fails.
//
// Each copy is first written under a partial name of this job and compared
// with its source, so the earlier set stays as it is while a full disk or a
// read-only folder stops the job. Then, with the folder locked against other
// jobs, the earlier set is removed, its MIDI file first, the reports take
// their names and the MIDI file takes its name last: the folder never holds a
// MIDI file with reports that are not its own, and a MIDI file is only ever
// whole. Every name is a plain rename(), and what is named is compared with
// its source once more before the job reports it. A failure deletes what this
// call wrote, and the folder when this call made it.
void copyResultFiles (const juce::File& midi, const juce::File& folder, const juce::String& name, MainJobSummary& summary)
{
    const bool folderExisted = folder.isDirectory();
    if (! folder.createDirectory())
        throw std::runtime_error ("Could not create the output folder: " + folder.getFullPathName().toStdString());

    struct Copy
    {
        juce::File from;
        juce::File to;
        juce::File partial;
        bool partialMade = false;
        bool named = false;
    };
    std::vector<Copy> copies;
    const auto add = [&] (const juce::File& from, const juce::File& to) { copies.push_back ({ from, to, folder.getChildFile (partialCopyName()) }); };
    add (midi, folder.getChildFile (name + ".mid"));
    const auto stem = midi.withFileExtension ("").getFullPathName();
    for (const auto* suffix : beta::kMidiSidecarSuffixes)
        add (juce::File (stem + suffix), folder.getChildFile (name + suffix));

    const auto giveUp = [&] (const juce::File& failed, int error) {
        for (auto& c : copies)
        {
            if (c.partialMade)
                ::unlink (c.partial.getFullPathName().toRawUTF8());
            if (c.named)
                ::unlink (c.to.getFullPathName().toRawUTF8());
        }
        if (! folderExisted)
            ::rmdir (folder.getFullPathName().toRawUTF8()); // only when empty
        cannotWrite (failed, error);
    };

    for (auto& c : copies)
    {
        const int error = copyFile (c.from, c.partial);
        c.partialMade = error != EEXIST;
        if (error != 0)
            giveUp (c.to, error);
        if (! c.partial.hasIdenticalContentTo (c.from))
            giveUp (c.to, 0);
    }

    const FolderLock lock (folder);
    for (const auto& c : copies) // the MIDI file first
        if (::unlink (c.to.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
            giveUp (c.to, errno);
    for (auto c = copies.rbegin(); c != copies.rend(); ++c) // the MIDI file last
    {
        if (::rename (c->partial.getFullPathName().toRawUTF8(), c->to.getFullPathName().toRawUTF8()) != 0)
            giveUp (c->to, errno);
        c->partialMade = false;
        c->named = true;
    }
    for (const auto& c : copies)
        if (! c.to.hasIdenticalContentTo (c.from))
            giveUp (c.to, 0);

    summary.midi = copies.front().to;
    for (std::size_t i = 1; i < copies.size(); ++i)
        summary.reports.add (copies[i].to);
}

// The first bytes of the song file, at most `count`.
std::vector<std::uint8_t> leadingBytes (const juce::File& file, std::size_t count)
{
    std::vector<std::uint8_t> bytes (count);
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    bytes.resize (static_cast<std::size_t> (std::max (0, in.read (bytes.data(), static_cast<int> (count)))));
    return bytes;
}

bool startsWith (const std::vector<std::uint8_t>& bytes, std::size_t at, const char* tag)
{
    const auto length = std::strlen (tag);
    return bytes.size() >= at + length && std::memcmp (bytes.data() + at, tag, length) == 0;
}

std::uint32_t le (const std::vector<std::uint8_t>& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<std::size_t> (i)];
    return value;
}

constexpr const char* kConvertTo = "convert it to a 16-, 24- or 32-bit PCM WAV file";

// What a file that is no RIFF WAV file is, from its first bytes.
juce::String whatTheFileIs (const std::vector<std::uint8_t>& bytes)
{
    if (startsWith (bytes, 0, "FORM") && (startsWith (bytes, 8, "AIFF") || startsWith (bytes, 8, "AIFC")))
        return "an AIFF file";
    if (startsWith (bytes, 0, "fLaC"))
        return "a FLAC file";
    if (startsWith (bytes, 0, "OggS"))
        return "an Ogg file";
    if (startsWith (bytes, 0, "RF64") || startsWith (bytes, 0, "BW64"))
        return "an RF64 WAV file (a WAV file for more than 4 GB)";
    if (startsWith (bytes, 0, "ID3") || (bytes.size() >= 2 && bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0))
        return "an MP3 file";
    if (startsWith (bytes, 0, "RIFF"))
        return "a RIFF file that holds no WAV audio";
    return "no audio file that the host knows";
}

// The fields of a RIFF WAV file's "fmt " chunk that say what its samples are.
struct WavFormat
{
    std::uint32_t tag = 0; // the subformat's tag for an extensible file
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
};

// The "fmt " chunk of a RIFF WAV file, when it lies within `bytes`.
std::optional<WavFormat> wavFormatOf (const std::vector<std::uint8_t>& bytes)
{
    if (! startsWith (bytes, 0, "RIFF") || ! startsWith (bytes, 8, "WAVE"))
        return std::nullopt;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = le (bytes, at + 4, 4);
        if (startsWith (bytes, at, "fmt ") && size >= 16 && at + 8 + 16 <= bytes.size())
        {
            WavFormat format { le (bytes, at + 8, 2), le (bytes, at + 10, 2), le (bytes, at + 12, 4), le (bytes, at + 22, 2) };
            if (format.tag == 0xfffe && size >= 40 && at + 8 + 26 <= bytes.size())
                format.tag = le (bytes, at + 8 + 24, 2);
            return format;
        }
        at += 8 + static_cast<std::size_t> (size) + (size & 1);
    }
    return std::nullopt;
}

// Why JUCE's reader refuses a WAV file whose chunks are sound, in the user's terms.
juce::String unreadableWav (const std::optional<WavFormat>& format)
{
    if (format && format->tag == 3 && format->bits == 64)
        return "The song is a 64-bit floating-point WAV file, which the host cannot read: " + juce::String (kConvertTo)
               + " or a 32-bit floating-point one";
    if (format && format->channels == 0)
        return "The song's WAV header declares no channels";
    if (format && format->rate == 0)
        return "The song's WAV header declares no sample rate";
    return "The song's WAV header describes audio that the host cannot read: " + juce::String (kConvertTo);
}

// Lines in the user's terms for a refusal whose text is the system's own.
juce::StringArray explainRefusal (const juce::String& refusal, const MainJobOptions& options)
{
    struct stat info
    {};
    if (::stat (options.song.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
        return { "The song must be a file: a pipe or a device cannot be read as a song" };
    if (refusal == "truncated capture header")
    {
        const auto size = options.song.getSize();
        return { "The song file is " + juce::String (size) + (size == 1 ? " byte" : " bytes") + " long, too short for a WAV file" };
    }
    if (refusal == "Invalid WAV file")
    {
        return { unreadableWav (wavFormatOf (leadingBytes (options.song, 1 << 16))) };
    }
    if (refusal == "prototype requires RIFF WAV (RF64 not supported)")
        return { "The song is " + whatTheFileIs (leadingBytes (options.song, 16)) + ", not a plain WAV file: " + kConvertTo };
    if (refusal == "std::bad_alloc")
        return { "There was not enough memory for this song: close other programs, or use a shorter song or a lower sample rate" };
    if (refusal == "invalid adapter request/end for musical planning" && options.bpm < kLowestBpm)
        return { tempoText (options.bpm) + " BPM is too slow: the MIDI file holds " + tempoRangeText() };
    if (refusal == "time exceeds prototype MIDI range")
        return { "The song is too long for a MIDI file at " + tempoText (options.bpm) + " BPM" };
    if (refusal.contains ("prototype") && refusal.contains ("4/4"))
        return { "Only songs in straight 4/4 can be scanned" };
    if (refusal.contains ("prototype"))
        return { "The drum track could not be made from this song" };
    return {};
}

// Whether frame `frame` of `channels` is heard by the capture, which records
// the first channel and the second (or the first again).
bool audibleAt (const float* const* channels, int numChannels, int frame)
{
    const int second = std::min (numChannels, 2) - 1;
    for (const int channel : { 0, second })
    {
        const float x = channels[channel][frame];
        if (std::isfinite (x) && std::abs (x) > beta::kTerminalSilenceThreshold)
            return true;
    }
    return false;
}

// The first frame at or after `from` that the capture would hear, or the
// song's end; nullopt when the file cannot give the frames.
std::optional<std::int64_t> firstHeardFrom (SongStream& song, std::int64_t from)
{
    for (auto first = from; first < song.numFrames();)
    {
        const auto count = static_cast<int> (std::min<std::int64_t> (SongStream::kMinBatchFrames, song.numFrames() - first));
        const auto* frames = song.frames (first, count);
        if (frames == nullptr)
            return std::nullopt;
        for (int f = 0; f < count; ++f)
            if (audibleAt (frames, song.numChannels(), f))
                return first + f;
        first += count;
    }
    return song.numFrames();
}

// One past the last frame before `before` that the capture would hear, or 0.
std::optional<std::int64_t> silentFromBefore (SongStream& song, std::int64_t before)
{
    for (auto end = before; end > 0;)
    {
        const auto first = std::max<std::int64_t> (0, end - SongStream::kMinBatchFrames);
        const auto* frames = song.frames (first, static_cast<int> (end - first));
        if (frames == nullptr)
            return std::nullopt;
        for (auto f = end - first; f > 0; --f)
            if (audibleAt (frames, song.numChannels(), static_cast<int> (f - 1)))
                return first + f;
        end = first;
    }
    return 0;
}

// What to say of a capture that the silence rule ended before the song's
// end, while more of the song was still to be heard; empty otherwise. Reads
// the song's file again around the capture's end.
juce::String captureEndLine (SongStream& song, std::int64_t captured, std::int64_t captureFrames, double songSeconds)
{
    if (captured <= 0 || captured >= std::min<std::int64_t> (song.numFrames(), captureFrames))
        return {};
    const auto heard = firstHeardFrom (song, captured);
    if (! heard.has_value() || *heard >= song.numFrames())
        return {};
    const auto silentFrom = silentFromBefore (song, captured);
    if (! silentFrom.has_value())
        return {};
    return "The capture ended at " + seconds (static_cast<double> (captured) / song.sampleRate()) + " of " + seconds (songSeconds)
           + ": the song is silent from " + seconds (static_cast<double> (*silentFrom) / song.sampleRate()) + ", and "
           + tempoText (beta::kTrailingSilenceSeconds) + " s of silence end a capture; the rest of the song is not in the MIDI file";
}

MainJobOutcome runJob (const MainJobOptions& options, const ProgressSink& progress, const StopCheck& stop)
{
    ProgressLog log (progress);
    const auto checkStop = [&stop] {
        if (stop && stop())
            throw JobInterrupted {};
    };

    if (options.bpm > kFastestPlayedBpm)
        throw JobRefusal ("The drummer plays up to " + tempoText (kFastestPlayedBpm).toStdString() + " BPM: "
                              + tempoText (options.bpm).toStdString() + " BPM is too fast",
                          {});

    // The song is read from its file while it plays, never held whole.
    auto song = SongStream::open (options.song);
    checkStop();
    const auto songSeconds = static_cast<double> (song->fileFrames()) / song->sampleRate();
    log.say ("Song " + options.song.getFullPathName() + ": " + seconds (songSeconds) + ", " + juce::String (song->sampleRate(), 0)
             + " Hz, " + juce::String (song->numChannels()) + (song->numChannels() == 1 ? " channel" : " channels"));
    const auto captureFrames = static_cast<std::int64_t> (std::floor (beta::kCaptureSeconds * song->sampleRate()));
    if (song->fileFrames() > captureFrames)
        log.say ("The song is " + tempoText (songSeconds) + " s long: only its first " + tempoText (beta::kCaptureSeconds)
                 + " s are captured");

    // Declared after the log: the worker thread reports its stages through it
    // until the processor is gone.
    Processor processor ([&log] (const char* stage) { log.sayAfterCapture (juce::String ("Worker stage: ") + stage); });
    const auto refusal = [&processor] {
        MainJobOutcome outcome;
        outcome.refusal = processor.getStatusSnapshot().statusText;
        return outcome;
    };

    host::HostTransport transport;
    transport.bpm = options.bpm;
    transport.numerator = options.numerator;
    transport.denominator = options.denominator;
    transport.blockSize = options.blockSize;
    host::HeadlessPlayer player (processor, transport);

    player.prepare (song->sampleRate());
    if (! processor.captureReady.load())
        return refusal();

    processor.armLiveScan (options.style, options.controls);
    if (processor.statusCode.load() != Processor::Armed)
        return refusal();
    log.say ("Scan armed; playing at " + tempoText (options.bpm) + " BPM, " + juce::String (options.numerator) + "/"
             + juce::String (options.denominator));

    // The capture's progress, in seconds of audio, while the song plays, and
    // the length of the capture once the poll has taken it over.
    bool captureShown = false;
    double nextMark = kProgressSeconds;
    const auto pollOnce = [&]
    {
        processor.pollLiveSession();
        if (captureShown)
            return;
        const auto captured = processor.getStatusSnapshot().capturedSeconds;
        const auto code = processor.statusCode.load();
        if (code != Processor::Armed && code != Processor::Capturing)
        {
            log.sayCaptureDone ("Captured " + seconds (captured, 3));
            captureShown = true;
        }
        else if (captured >= nextMark)
        {
            log.say ("Capturing: " + seconds (captured));
            while (nextMark <= captured)
                nextMark += kProgressSeconds;
        }
    };

    player.start (*song);
    while (player.isRunning())
    {
        pollOnce();
        checkStop();
        std::this_thread::sleep_for (kPollInterval);
    }
    player.waitUntilFinished();
    processor.stopLiveCapture();
    player.release();
    if (player.songReadFailed())
        throw std::invalid_argument ("Could not read the song's samples");

    // The audio thread has ended, so the capture holds all it ever will: what
    // the song tells of its end is taken now, and the stream's batch goes
    // before the worker's analysis takes its memory.
    const auto captureEnd = captureEndLine (*song, beta::availableFrames (processor.captureSession), captureFrames, songSeconds);
    song.reset();

    for (;;)
    {
        pollOnce();
        const auto code = processor.statusCode.load();
        if (code == Processor::MidiReady || code == Processor::Failed)
            break;
        checkStop();
        std::this_thread::sleep_for (kPollInterval);
    }

    if (captureEnd.isNotEmpty())
        log.say (captureEnd);

    if (processor.statusCode.load() != Processor::MidiReady)
        return refusal();
    log.say (processor.getStatusSnapshot().statusText);

    MainJobSummary summary;
    {
        const juce::ScopedLock lock (processor.stateLock);
        if (! processor.currentResult.has_value() || processor.currentResult->performance == nullptr)
            throw std::runtime_error ("The processor reported MIDI without a result");
        const auto& performance = *processor.currentResult->performance;
        summary = summarise (performance);
        summary.capturedSeconds = processor.getStatusSnapshot().capturedSeconds;
        if (performance.plan.audioEvidence.lastActiveFrameExclusive == 0)
            log.say (performance.expressed.performance.events.empty()
                         ? "Nothing audible was captured: the MIDI file holds no notes"
                         : "Nothing audible was captured");
        const auto name = options.outName.isNotEmpty() ? options.outName : stemOf (options.song);
        checkStop();
        copyResultFiles (processor.midiFile, options.outFolder, name, summary);
    }
    MainJobOutcome outcome;
    outcome.summary = summary;
    return outcome;
}

} // namespace

MainJobOutcome runMainJob (const MainJobOptions& options, const ProgressSink& progress, const StopCheck& stop)
{
    MainJobOutcome outcome;
    try
    {
        outcome = runJob (options, progress, stop);
    }
    catch (const JobInterrupted&)
    {
        outcome.interrupted = true;
        return outcome;
    }
    catch (const JobRefusal& e)
    {
        outcome.refusal = juce::String::fromUTF8 (e.what());
        outcome.explanation = e.explanation;
        return outcome;
    }
    catch (const std::exception& e)
    {
        outcome.refusal = juce::String::fromUTF8 (e.what());
    }
    if (! outcome.summary.has_value())
        outcome.explanation = explainRefusal (outcome.refusal, options);
    return outcome;
}

juce::StringArray describeSummary (const MainJobSummary& summary)
{
    juce::StringArray lines;
    lines.add ("Tempo: " + tempoText (summary.bpm) + " BPM, 4/4");
    lines.add ("Bars: " + juce::String (summary.bars));
    lines.add (summary.structureFallback ? "Sections (no reliable structure detected):" : "Sections:");
    for (const auto& section : summary.sections)
        lines.add ("  bars " + juce::String (section.firstBar) + "-" + juce::String (section.lastBar) + ": "
                   + (section.type.empty() ? juce::String ("section") : juce::String (section.type)));

    juce::StringArray fills;
    for (const auto& fill : summary.fills)
        fills.add ("bar " + juce::String (fill.bar) + " (" + juce::String (fill.kind) + ")");
    lines.add ("Fills: " + (fills.isEmpty() ? juce::String ("none") : fills.joinIntoString (", ")));

    juce::StringArray crashes;
    for (const auto bar : summary.crashes)
        crashes.add ("bar " + juce::String (bar));
    lines.add ("Crashes: " + (crashes.isEmpty() ? juce::String ("none") : crashes.joinIntoString (", ")));

    lines.add ("MIDI: " + summary.midi.getFullPathName());
    // Later reports are indented by nine spaces, the width of "Reports: ", so the paths line up.
    // Without reports no line is added.
    for (int i = 0; i < summary.reports.size(); ++i)
        lines.add ((i == 0 ? "Reports: " : "         ") + summary.reports[i].getFullPathName());
    return lines;
}

} // namespace kelvane::tools
