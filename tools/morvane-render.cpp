// morvane-render: runs an audio file through the processor offline, as a playing host would.
#include "Automation.h"
#include "InputFile.h"
#include "OutputAudio.h"
#include "OutputFiles.h"
#include "ParameterText.h"
#include "RenderOptions.h"

#include "detector/RestDetector.h"
#include "dsp/Units.h"
#include "editor/MorvaneEditor.h"
#include "editor/ScopePainter.h"
#include "processor/MorvaneProcessor.h"
#include "processor/Routes.h"
#include "processor/StateBlock.h"
#include "processor/UserRouteFiles.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace morvane::render
{
namespace
{
    // Set to 1 by the signal handler and never cleared. The render loop checks it once per block,
    // and batch workers check it before starting each file. `volatile std::sig_atomic_t` is the
    // type a signal handler may write.
    volatile std::sig_atomic_t interruptRequested = 0;

    // Only raises the flag. The render loop turns it into an `Interrupted` exception at its next
    // block, so the interruption never happens in the middle of a processBlock call.
    extern "C" void onInterrupt (int) { interruptRequested = 1; }

    // Thrown by render when the flag is seen. run and renderBatch catch it apart from UsageError,
    // so they can report the interruption and return kExitInterrupted instead of a failure code.
    struct Interrupted
    {
    };

    // A transport that is always playing at the requested tempo, advancing with the render.
    class RenderPlayHead : public juce::AudioPlayHead
    {
    public:
        // The position starts at 0. render sets `position` to the first sample of each block or
        // piece before calling processBlock.
        RenderPlayHead (double tempo, double rate) : bpm (tempo), sampleRate (rate) {}

        // Every time value is derived from the sample position. For example, at 48000 Hz and 120
        // bpm, position 96000 gives 2.0 s and a PPQ position of 2.0 × 120 / 60 = 4.0, which is one
        // 4/4 bar.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setTimeInSamples (position);
            info.setTimeInSeconds ((double) position / sampleRate);
            info.setPpqPosition ((double) position / sampleRate * bpm / 60.0);
            return info;
        }

        // This field is public so the render loop can move the transport without a setter. The
        // processor reads it through getPosition during processBlock.
        juce::int64 position = 0;

    private:
        double bpm, sampleRate;
    };

    // One updating line on stderr, only when a person is watching it and only for renders that take
    // longer than a second: the share done, the time taken and the speed against real time. Every
    // other line a batch prints goes through say(), which first wipes the progress line.
    class Progress
    {
    public:
        // The line is enabled only when not quiet and stderr is a terminal. `files` holds one
        // Share per input, addressed by the index that render passes in. The title is the file
        // name for a single input, or "N files" for a batch.
        Progress (const std::vector<juce::String>& inputs, bool quiet)
            : enabled (! quiet && ::isatty (STDERR_FILENO) != 0), files (inputs.size())
        {
            if (inputs.size() == 1)
                title = std::filesystem::path (inputs.front().toStdString()).filename().string();
            else
                title = juce::String ((int) inputs.size()) + " files";
        }

        // From any render: `done` of `total` samples of file `index` rendered, at `sampleRate`.
        void update (size_t index, juce::int64 done, juce::int64 total, double sampleRate)
        {
            // When disabled, nothing is accumulated and shownLength stays 0. say and finish still
            // print their text, but their wipe writes nothing.
            if (! enabled)
                return;
            // Batch worker threads call this concurrently for different indices, so the totals and
            // the terminal line are guarded together.
            const std::lock_guard<std::mutex> lock (mutex);
            auto& f = files[index];
            // Only the samples added since this file's last update are counted, so summing over
            // all files gives the total audio rendered. For example, going from 4096 to 8192 done
            // at 48000 Hz adds 0.0853 s.
            audioSeconds += (double) (done - f.done) / sampleRate;
            f.done = done;
            f.total = total;

            const auto now = Clock::now();
            const double elapsed = std::chrono::duration<double> (now - started).count();
            // Nothing is drawn during the first second, and after that at most once every 200 ms.
            // A default-constructed shownAt means the line has not been drawn yet.
            if (elapsed < 1.0 || (shownAt != Clock::time_point() && now - shownAt < std::chrono::milliseconds (200)))
                return;
            shownAt = now;

            // The share is the mean of the per-file fractions, and files not yet started count as
            // 0. For example, with two files, one finished and one half done gives (1 + 0.5) / 2 =
            // 75%.
            double share = 0.0;
            for (const auto& file : files)
                share += file.total > 0 ? (double) file.done / (double) file.total : 0.0;
            share /= (double) files.size();

            char line[256];
            // Speed is the audio rendered divided by wall time. For example, 30 s of audio
            // rendered in 2 s elapsed shows 15.0x.
            const int seconds = (int) elapsed;
            std::snprintf (line, sizeof (line), "rendering %s  %3d%%  %d:%02d elapsed  %.1fx real time",
                           title.toRawUTF8(), (int) (100.0 * share), seconds / 60, seconds % 60, audioSeconds / elapsed);
            const int length = (int) std::strlen (line);
            // `\r` returns to the start of the line. The spaces pad over whatever is left of a
            // longer previous line: 60 characters shown before and 58 now adds 2 spaces.
            std::fprintf (stderr, "\r%s%*s", line, std::max (0, shownLength - length), "");
            std::fflush (stderr);
            shownLength = length;
        }

        // Clears the progress line under the same lock before printing, so a result line never
        // mixes with it. The next update redraws the progress line below.
        void say (FILE* stream, const std::string& text)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            wipe();
            std::fputs (text.c_str(), stream);
            std::fflush (stream);
        }

        // Called once all rendering is over, before final messages, so the terminal is left
        // without a stale progress line.
        void finish()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            wipe();
        }

    private:
        using Clock = std::chrono::steady_clock;

        // Overwrites the shown characters with spaces and returns to column 0. The caller must
        // already hold the mutex.
        void wipe()
        {
            if (shownLength > 0)
            {
                std::fprintf (stderr, "\r%*s\r", shownLength, "");
                std::fflush (stderr);
            }
            shownLength = 0;
        }

        // Samples done and the total for one file. Both stay 0 until that file's first update, so
        // the file adds 0 to the share.
        struct Share
        {
            juce::int64 done = 0, total = 0;
        };

        const bool enabled;
        std::mutex mutex;
        std::vector<Share> files;
        juce::String title;
        // Seconds of audio rendered over all files, summed from the increments in update.
        double audioSeconds = 0.0;
        const Clock::time_point started = Clock::now();
        Clock::time_point shownAt;
        // Characters of the progress line now on screen, or 0 when none is shown.
        int shownLength = 0;
    };

    // One Audacity label per throw: from the first window in Tarrow to the first window after it.
    struct ThrowLabel
    {
        // Seconds of rendered audio, taken from the recorder's window count.
        double start, end;
    };

    // Indices outside 0–3 print as "?", so the CSV never reads past the table.
    const char* phaseName (int phase)
    {
        static const char* names[] { "Active", "Hold", "Tarrow", "Duck" };
        return phase >= 0 && phase < 4 ? names[phase] : "?";
    }

    // One history window is 5 ms of samples, and never less than 1. For example, 48000 Hz gives
    // 240 and 44100 Hz gives 220 (220.5 is truncated). Row times in the timeline are computed from
    // this width.
    int historyWindowSamples (double sampleRate) { return std::max (1, (int) (0.005 * sampleRate)); }

    // Collects the scope windows the processor completed since the last call: as CSV rows and/or
    // into the whole-render picture.
    class TimelineRecorder
    {
    public:
        // Each of the three sinks may be null, and only the non-null ones are fed. The CSV header
        // is written once here. The picture is told the window length in seconds, for example 240
        // / 48000 = 0.005.
        TimelineRecorder (juce::OutputStream* csvStream, scope::Timeline* pictureData, std::vector<ThrowLabel>* throwLabels,
                          double rate)
            : csv (csvStream), picture (pictureData), labels (throwLabels), sampleRate (rate),
              window (historyWindowSamples (rate))
        {
            if (csv != nullptr)
                *csv << "time_s,input_db,threshold_db,phase,wet_peak_db\n";
            if (picture != nullptr)
                picture->windowSeconds = window / sampleRate;
        }

        // Reads the processor's ring of kHistorySize windows, from the last slot read up to
        // historyWriteIndex. For example, with a size of 512, lastIndex 510 and index 3 give (3 −
        // 510 + 512) % 512 = 5 windows: slots 510, 511, 0, 1 and 2. A full lap between calls would
        // look like 0 new windows, which is why render limits the block size when recording.
        void drain (const MorvaneProcessor& proc)
        {
            const int size = MorvaneProcessor::kHistorySize;
            const int index = proc.historyWriteIndex.load();
            // Adding `size` before the modulo keeps the result non-negative after the write index
            // wraps past the end of the ring.
            const int fresh = (index - lastIndex + size) % size;
            for (int k = 0; k < fresh; ++k)
            {
                const auto i = (size_t) ((lastIndex + k) % size);
                // each window carries its own phase and threshold, whatever the block size
                const float threshold = proc.thresholdHistory[i];
                const int phase = proc.phaseHistory[i];
                if (csv != nullptr)
                {
                    char line[128];
                    // The time is the row count times the window width. For example, row 200 at
                    // 48000 Hz with 240-sample windows is 1.0 s.
                    std::snprintf (line, sizeof (line), "%.6f,%.2f,%.2f,%s,%.2f\n",
                                   (double) rows * window / sampleRate, gainToDb (proc.envelopeHistory[i]), threshold,
                                   phaseName (phase), gainToDb (proc.wetHistory[i]));
                    *csv << line;
                }
                if (picture != nullptr)
                    picture->add (proc.envelopeHistory[i], proc.wetHistory[i], threshold, phase);
                if (labels != nullptr)
                    label (phase == (int) DetectorPhase::Tarrow, (double) rows * window / sampleRate);
                ++rows;
            }
            lastIndex = index;

            // A throw whose rest ended inside one window shows in no window's phase, only in the count.
            if (labels != nullptr)
            {
                // Throws counted by the processor but seen in no window get zero-length labels at
                // the current time. They are inserted before a label that is still open, so the
                // open label stays last, where label() and finish() edit it. For example, 2 labels
                // and 3 throws fired with none open appends {now, now}.
                const double now = (double) rows * window / sampleRate;
                while ((int) labels->size() < proc.getThrowsFired())
                    labels->insert (labels->end() - (open ? 1 : 0), ThrowLabel { now, now });
            }
        }

        // Closes a throw still open when the render ends.
        void finish (double endSeconds)
        {
            if (labels != nullptr && open)
                labels->back().end = endSeconds;
            open = false;
        }

    private:
        // Entering Tarrow opens a label at that window's time. The first window not in Tarrow
        // closes it with its own time, so the end is the first window after the throw. `open`
        // carries this state across windows and drain calls.
        void label (bool tarrow, double seconds)
        {
            if (tarrow && ! open)
                labels->push_back ({ seconds, seconds });
            else if (! tarrow && open)
                labels->back().end = seconds;
            open = tarrow;
        }

        juce::OutputStream* csv;
        scope::Timeline* picture;
        std::vector<ThrowLabel>* labels;
        bool open = false;
        double sampleRate;
        int window;
        // Ring slot up to which windows have already been read. drain moves it to the processor's
        // write index after each call.
        int lastIndex = 0;
        // Windows recorded so far. All label and CSV times are derived from this count, not from
        // the render position.
        juce::int64 rows = 0;
    };

    struct RenderResult
    {
        // Input length and input plus tail, both in samples at `sampleRate`.
        juce::int64 inputSamples = 0, totalSamples = 0;
        double sampleRate = 0;
        int throws = 0, guards = 0, hots = 0;
        // Linear peak magnitude over both channels. It is converted to dBFS only when printed.
        float peak = 0;
        juce::String route, format;
    };

    // An existing, readable regular file named on the command line.
    juce::File existingFile (const char* option, const juce::String& path)
    {
        namespace fs = std::filesystem;
        // The error_code overloads keep filesystem errors from throwing. A failed existence check
        // reads as "does not exist".
        std::error_code ec;
        const fs::path p (path.toStdString());
        if (! fs::exists (p, ec))
            throw UsageError (juce::String ("--") + option + " '" + path + "' does not exist");
        if (fs::is_directory (p, ec))
            throw UsageError (juce::String ("--") + option + " '" + path + "' is a folder, not a file");

        // Opening the file proves it is readable before any work starts. The returned path is
        // absolute.
        const juce::File file (juce::String (fs::absolute (p, ec).string()));
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            throw UsageError (juce::String ("--") + option + " cannot read '" + path + "': "
                              + probe.getStatus().getErrorMessage());
        // Files above the int range are rejected, because callers such as configure pass the
        // loaded size on as an int.
        if (probe.getTotalLength() > std::numeric_limits<int>::max())
            throw UsageError (juce::String ("--") + option + " '" + path + "' is far too large");
        return file;
    }

    // The route in force as the editor's browser shows it, with " *" once edited.
    juce::String routeInForce (MorvaneProcessor& proc)
    {
        // A user route name takes precedence. Without one, the current factory program's name is
        // used.
        auto name = proc.getUserRouteName();
        if (name.isEmpty())
            name = proc.getProgramName (proc.getCurrentProgram());
        return proc.isRouteUnedited() ? name : name + " *";
    }

    // Returns the automation lanes, already at their values for the first sample, so the
    // processor is prepared (and a saved state written) with them.
    std::vector<AutomationLane> configure (MorvaneProcessor& proc, const RenderOptions& options)
    {
        // Steps are applied in this order: saved state, factory route, route file, single
        // settings, then automation. Each later step acts on the result of the earlier ones, so a
        // setting given on the command line is applied after any loaded route.
        if (options.loadState.isNotEmpty())
        {
            juce::MemoryBlock data;
            if (! existingFile ("load-state", options.loadState).loadFileAsData (data))
                throw UsageError ("--load-state cannot read '" + options.loadState + "'");
            // The block is validated before it reaches setStateInformation, so a wrong file
            // becomes a usage error naming the option.
            if (readStateBlock (data.getData(), (int) data.getSize()) == nullptr)
                throw UsageError ("--load-state '" + options.loadState + "' is not a saved Morvane state");
            proc.setStateInformation (data.getData(), (int) data.getSize());
        }

        if (options.route >= 0)
            proc.applyFactoryRoute (options.route);

        if (options.routeFile.isNotEmpty()
            && ! applyUserRouteFile (proc, existingFile ("route-file", options.routeFile)))
            throw UsageError ("--route-file '" + options.routeFile + "' is not a Morvane route file");

        for (const auto& s : options.settings)
            applyParameterText (proc.getParameterTree(), s.id, s.value);

        // Every lane is applied at time 0. This way prepareToPlay and writeState both see each
        // automated parameter at its starting value.
        auto lanes = makeAutomationLanes (proc.getParameterTree(), options.automations);
        for (auto& lane : lanes)
            lane.applyAt (0.0);
        return lanes;
    }

    // Does nothing without --save-state. Otherwise the state file must differ from every other
    // file the run reads or writes, and its target must be writable. This is shared by the render
    // and state-only paths.
    void checkStateTarget (const RenderOptions& options)
    {
        if (options.saveState.isEmpty())
            return;
        if (options.input.isNotEmpty() && isSameFile (options.saveState, options.input))
            throw UsageError ("--save-state '" + options.saveState + "' is the same file as INPUT");
        if (options.output.isNotEmpty() && isSameFile (options.saveState, options.output))
            throw UsageError ("--save-state '" + options.saveState + "' is the same file as OUTPUT");
        if (options.timeline.isNotEmpty() && isSameFile (options.saveState, options.timeline))
            throw UsageError ("--save-state '" + options.saveState + "' is the same file as the timeline");
        if (options.labels.isNotEmpty() && isSameFile (options.saveState, options.labels))
            throw UsageError ("--save-state '" + options.saveState + "' is the same file as --labels");
        if (options.timelinePng.isNotEmpty() && isSameFile (options.saveState, options.timelinePng))
            throw UsageError ("--save-state '" + options.saveState + "' is the same file as the timeline picture");
        checkWritableTarget (options.saveState, "--save-state");
    }

    // The host's state block, written under a temporary name; the caller commits it.
    std::unique_ptr<PendingFile> writeState (MorvaneProcessor& proc, const juce::String& path)
    {
        // The state is captured at the moment of the call. render calls this before any audio, so
        // the file holds the configured start values, not the end-of-render values. Nothing
        // appears under `path` until the caller commits.
        juce::MemoryBlock state;
        proc.getStateInformation (state);
        auto file = std::make_unique<PendingFile> (path, "--save-state");
        auto stream = file->openStream();
        stream->write (state.getData(), state.getSize());
        stream->flush();
        if (stream->getStatus().failed())
            throw UsageError ("cannot write --save-state '" + path + "': " + stream->getStatus().getErrorMessage());
        return file;
    }

    // The route index is padded to 2 characters and the name to 18, so the descriptions line up in
    // a column.
    juce::String describeRoutes()
    {
        juce::String text;
        const auto& routes = factoryRoutes();
        for (size_t i = 0; i < routes.size(); ++i)
            text << juce::String ((int) i).paddedLeft (' ', 2) << "  " << routes[i].name.paddedRight (' ', 18) << " "
                 << routes[i].description << "\n";
        return text;
    }

    // The whole timeline is painted as one image. Both the encoder result and the stream status
    // after flushing are checked, since either can fail on its own.
    void writePicture (const scope::Timeline& data, PendingFile& file, const juce::String& path)
    {
        const auto image = scope::paintTimeline (data);
        auto stream = file.openStream();
        if (! juce::PNGImageFormat().writeImageToStream (image, *stream))
            throw UsageError ("cannot write --timeline-png '" + path + "'");
        stream->flush();
        if (stream->getStatus().failed())
            throw UsageError ("cannot write --timeline-png '" + path + "': " + stream->getStatus().getErrorMessage());
    }

    // Every output must differ from INPUT and from each output checked before it, and each pair is
    // compared once. The editor picture comes last and is compared with all the others. All of
    // this happens before any file is opened for writing.
    void checkOutputs (const RenderOptions& options)
    {
        if (isSameFile (options.input, options.output))
            throw UsageError ("OUTPUT '" + options.output + "' is the same file as INPUT; choose another name");
        checkWritableTarget (options.output, "OUTPUT");

        if (options.timeline.isNotEmpty())
        {
            if (isSameFile (options.timeline, options.input))
                throw UsageError ("--timeline '" + options.timeline + "' is the same file as INPUT");
            if (isSameFile (options.timeline, options.output))
                throw UsageError ("--timeline '" + options.timeline + "' is the same file as OUTPUT");
            checkWritableTarget (options.timeline, "timeline");
        }
        if (options.timelinePng.isNotEmpty())
        {
            if (isSameFile (options.timelinePng, options.input))
                throw UsageError ("--timeline-png '" + options.timelinePng + "' is the same file as INPUT");
            if (isSameFile (options.timelinePng, options.output))
                throw UsageError ("--timeline-png '" + options.timelinePng + "' is the same file as OUTPUT");
            if (options.timeline.isNotEmpty() && isSameFile (options.timelinePng, options.timeline))
                throw UsageError ("--timeline-png '" + options.timelinePng + "' is the same file as the timeline");
            checkWritableTarget (options.timelinePng, "--timeline-png");
        }
        if (options.labels.isNotEmpty())
        {
            for (const auto& [other, what] : { std::pair { options.input, "INPUT" }, std::pair { options.output, "OUTPUT" },
                                               std::pair { options.timeline, "the timeline" },
                                               std::pair { options.timelinePng, "--timeline-png" } })
                if (other.isNotEmpty() && isSameFile (options.labels, other))
                    throw UsageError ("--labels '" + options.labels + "' is the same file as " + what);
            checkWritableTarget (options.labels, "--labels");
        }
        checkStateTarget (options);

        if (options.editorPng.isNotEmpty())
        {
            for (const auto& [other, what] : { std::pair { options.input, "INPUT" }, std::pair { options.output, "OUTPUT" },
                                               std::pair { options.timeline, "the timeline" },
                                               std::pair { options.timelinePng, "--timeline-png" },
                                               std::pair { options.saveState, "--save-state" },
                                               std::pair { options.labels, "--labels" } })
                if (other.isNotEmpty() && isSameFile (options.editorPng, other))
                    throw UsageError ("--editor-png '" + options.editorPng + "' is the same file as " + what);
            checkWritableTarget (options.editorPng, "--editor-png");
        }
    }

    // The editor at scale 1, showing the lamps, badge, scope and route display of this moment.
    std::unique_ptr<PendingFile> writeEditorPicture (MorvaneProcessor& proc, const juce::String& path)
    {
        // The editor lives only inside this scope and is destroyed before the file is written. One
        // timerCallback makes the displays read the processor's current state before the snapshot
        // is taken.
        juce::Image image;
        {
            MorvaneEditor editor (proc);
            editor.setSize (MorvaneEditor::kContentWidth, MorvaneEditor::kContentHeight);
            editor.timerCallback();
            image = editor.createComponentSnapshot (editor.getLocalBounds());
        }

        auto file = std::make_unique<PendingFile> (path, "--editor-png");
        auto stream = file->openStream();
        juce::PNGImageFormat png;
        // The comma expression flushes and then tests the stream, and this is reached only if the
        // PNG encoder succeeded.
        if (! png.writeImageToStream (image, *stream) || (stream->flush(), stream->getStatus().failed()))
            throw UsageError ("cannot write --editor-png '" + path + "': " + stream->getStatus().getErrorMessage());
        return file;
    }

    // Setup runs in a fixed order: configure, open input, check outputs, save state, prepare, then
    // render block by block. Every output goes to a PendingFile and is committed only after all
    // writes and checks have passed. Any exception, including Interrupted, therefore stops the run
    // before a commit.
    RenderResult render (const RenderOptions& options, Progress& progress, size_t index)
    {
        auto proc = std::make_unique<MorvaneProcessor>();
        auto automation = configure (*proc, options);

        auto input = openInput (options.input);
        checkOutputs (options);
        const double sr = input->sampleRate;
        // The output format is fixed from the output name, the bit depth and the input's sample
        // rate, before anything is written.
        const auto format = outputFormatFor (options.output, options.bits, sr, "OUTPUT");
        std::unique_ptr<PendingFile> stateFile;
        if (options.saveState.isNotEmpty())
            stateFile = writeState (*proc, options.saveState);

        const int block = options.blockSize;
        const int window = historyWindowSamples (sr);
        const bool recordsTimeline = options.timeline.isNotEmpty() || options.timelinePng.isNotEmpty()
                                     || options.labels.isNotEmpty();
        // A single processBlock of at most this many samples completes at most kHistorySize − 2
        // windows. That way drain, called after each block, never faces a full lap of the ring.
        if (recordsTimeline && block > (MorvaneProcessor::kHistorySize - 2) * window)
            throw UsageError ("--block " + juce::String (block) + " is too large for a timeline or labels at "
                              + juce::String (sr) + " Hz (at most " + juce::String ((MorvaneProcessor::kHistorySize - 2) * window)
                              + ")");

        // A mono input gets a mono input bus, but the output is always stereo and the buffer
        // always has 2 channels.
        const bool monoIn = input->numChannels == 1;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (monoIn ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! proc->setBusesLayout (layout))
            throw std::runtime_error ("the processor refused the channel layout");

        // The play head must outlive every processBlock call, because the processor holds only a
        // pointer to it. The rate and block size are set before prepareToPlay.
        RenderPlayHead playHead (options.bpm, sr);
        proc->setPlayHead (&playHead);
        proc->setNonRealtime (true);
        proc->setRateAndBufferSizeDetails (sr, block);
        proc->prepareToPlay (sr, block);

        PendingFile outFile (options.output, "OUTPUT");
        std::unique_ptr<PendingFile> timelineFile;
        std::unique_ptr<juce::FileOutputStream> timelineStream;
        std::unique_ptr<PendingFile> pictureFile;
        std::unique_ptr<scope::Timeline> picture;
        std::unique_ptr<TimelineRecorder> timeline;
        if (options.timeline.isNotEmpty())
        {
            timelineFile = std::make_unique<PendingFile> (options.timeline, "timeline");
            timelineStream = timelineFile->openStream();
        }
        if (options.timelinePng.isNotEmpty())
        {
            pictureFile = std::make_unique<PendingFile> (options.timelinePng, "--timeline-png");
            picture = std::make_unique<scope::Timeline>();
            // The picture records whether auto threshold was on at the start, read after configure
            // has applied automation at time 0.
            picture->autoOn = proc->getParameterTree().getRawParameterValue ("autoThresh")->load() > 0.5f;
        }
        std::unique_ptr<PendingFile> labelsFile;
        std::vector<ThrowLabel> labels;
        if (options.labels.isNotEmpty())
            labelsFile = std::make_unique<PendingFile> (options.labels, "--labels");
        if (recordsTimeline)
            timeline = std::make_unique<TimelineRecorder> (timelineStream.get(), picture.get(),
                                                           labelsFile != nullptr ? &labels : nullptr, sr);

        // The audio goes to the output's temporary file. outFile.commit() at the end gives it the
        // real name.
        auto writer = std::make_unique<OutputAudio> (outFile.temporaryFile(), format, sr, options.output);

        RenderResult result;
        result.sampleRate = sr;
        // Lossy formats show just the name. Otherwise bits 0 adds ", float" and, for example, bits
        // 24 adds ", 24-bit".
        result.format = format.name + (format.lossy ? juce::String() : format.bits == 0 ? ", float" : ", " + juce::String (format.bits) + "-bit");
        result.inputSamples = input->lengthInSamples;
        // The tail is rounded to whole samples. For example, 2.5 s at 44100 Hz adds 110250 samples
        // of silence input after the file.
        result.totalSamples = result.inputSamples + (juce::int64) std::llround (options.tailSeconds * sr);

        juce::AudioBuffer<float> buffer (2, block);
        // The pieces are views into `buffer`, so processing a piece writes its output in place and
        // `buffer` ends up holding the whole processed block.
        juce::AudioBuffer<float> piece (2, 0); // refers into `buffer`
        juce::MidiBuffer midi;
        juce::int64 done = 0;

        while (done < result.totalSamples)
        {
            if (interruptRequested != 0)
                throw Interrupted {};

            // Every block is `block` samples long except the last, which takes whatever remains.
            const int n = (int) std::min<juce::int64> (block, result.totalSamples - done);
            // The last argument avoids reallocating below the original `block` size. Clearing
            // makes everything past the input's end silent.
            buffer.setSize (2, n, false, false, true);
            buffer.clear();
            // The number of input samples in this block, 0 throughout the tail. For example, input
            // length 1000, done 768 and n 512 reads 232 samples and leaves 280 silent.
            const int fromInput = (int) std::clamp<juce::int64> (result.inputSamples - done, 0, n);
            if (fromInput > 0 && ! input->readNext (buffer.getWritePointer (0), buffer.getWritePointer (1), fromInput))
                throw UsageError ("cannot read INPUT '" + options.input + "': the " + input->formatName
                                  + " data is damaged or cut off at sample " + juce::String (done));

            // Without automation, the whole block goes through a single processBlock call.
            if (automation.empty())
            {
                playHead.position = done;
                proc->processBlock (buffer, midi);
            }
            else
            {
                // As a host delivers automation: the block is cut at every control grid point, and
                // each piece starts with the parameters at their values for its first sample.
                constexpr int grid = MorvaneProcessor::kControlGridSamples;
                for (int start = 0; start < n;)
                {
                    const auto at = done + start;
                    // Each piece runs to the next grid boundary. With a grid of 64 samples, a
                    // piece starting at sample 100 runs 28 samples and ends at 128.
                    const int length = (int) std::min<juce::int64> (n - start, grid - at % grid);
                    for (auto& lane : automation)
                        lane.applyAt ((double) at / sr);
                    piece.setDataToReferTo (buffer.getArrayOfWritePointers(), 2, start, length);
                    playHead.position = at;
                    proc->processBlock (piece, midi);
                    start += length;
                }
            }

            // Peak and output are both taken after processing, from the full block rather than the
            // last piece.
            result.peak = std::max (result.peak, buffer.getMagnitude (0, n));
            if (! writer->write (buffer.getReadPointer (0), buffer.getReadPointer (1), n))
                throw UsageError ("cannot write OUTPUT '" + options.output + "' (disk full?)");
            // Draining after every block keeps the read position within one lap of the ring.
            if (timeline != nullptr)
                timeline->drain (*proc);

            done += n;
            progress.update (index, done, result.totalSamples, sr);
        }
        // The render's end time in seconds closes a throw that is still in progress.
        if (timeline != nullptr)
            timeline->finish ((double) result.totalSamples / sr);

        // The writer is closed before the length check, so writtenLength reads the finished file.
        writer->close();
        if (timelineStream != nullptr)
        {
            timelineStream->flush();
            if (timelineStream->getStatus().failed())
                throw UsageError ("cannot write timeline '" + options.timeline + "': "
                                  + timelineStream->getStatus().getErrorMessage());
            // The stream is closed after its status is checked and before the timeline file is
            // committed.
            timelineStream.reset();
        }

        // A short write (a full disk) shows up as a file shorter than what was rendered.
        if (writtenLength (outFile.temporaryFile()) != result.totalSamples)
            throw UsageError ("cannot write OUTPUT '" + options.output + "': the written file is incomplete");

        // Labels are written as tab-separated start, end and text lines, numbered from 1, one per
        // throw.
        if (labelsFile != nullptr)
        {
            auto stream = labelsFile->openStream();
            for (size_t i = 0; i < labels.size(); ++i)
            {
                char line[96];
                std::snprintf (line, sizeof (line), "%.6f\t%.6f\tthrow %d\n", labels[i].start, labels[i].end, (int) i + 1);
                *stream << line;
            }
            stream->flush();
            if (stream->getStatus().failed())
                throw UsageError ("cannot write --labels '" + options.labels + "': " + stream->getStatus().getErrorMessage());
        }

        // The throw count and route are read after the last block, so they reflect the whole
        // render.
        result.throws = proc->getThrowsFired();
        result.route = routeInForce (*proc);
        if (picture != nullptr)
        {
            // The picture title names the input file, the route in force and the throw count.
            picture->title = juce::String (std::filesystem::path (options.input.toStdString()).filename().string())
                             + "   route: " + result.route + "   throws: "
                             + juce::String (result.throws);
            writePicture (*picture, *pictureFile, options.timelinePng);
        }

        // The editor picture is taken after the render, so it shows the processor's final state.
        std::unique_ptr<PendingFile> editorFile;
        if (options.editorPng.isNotEmpty())
            editorFile = writeEditorPicture (*proc, options.editorPng);

        // Commits happen only here, after every write above has succeeded. OUTPUT is committed
        // last.
        if (timelineFile != nullptr)
            timelineFile->commit();
        if (pictureFile != nullptr)
            pictureFile->commit();
        if (editorFile != nullptr)
            editorFile->commit();
        if (labelsFile != nullptr)
            labelsFile->commit();
        if (stateFile != nullptr)
            stateFile->commit();
        outFile.commit();

        // The counters are read before releaseResources.
        result.guards = proc->guardCount.load();
        result.hots = proc->hotCount.load();
        proc->releaseResources();
        return result;
    }

    // The duration is split into input and tail. For example, 551250 total and 441000 input
    // samples at 44100 Hz print 12.5 s, made of 10.0 s input and 2.5 s tail.
    std::string summary (const RenderOptions& options, const RenderResult& r)
    {
        const double seconds = (double) r.totalSamples / r.sampleRate;
        char text[4096];
        std::snprintf (text, sizeof (text),
                       "rendered: %s\n"
                       "format: %s\n"
                       "route: %s\n"
                       "duration: %.3f s (%.3f s input + %.3f s tail) at %.0f Hz\n"
                       "throws fired: %d\n"
                       "guard count: %d\n"
                       "hot count: %d\n"
                       "output peak: %.2f dBFS\n",
                       options.output.toRawUTF8(), r.format.toRawUTF8(), r.route.toRawUTF8(), seconds, (double) r.inputSamples / r.sampleRate,
                       (double) (r.totalSamples - r.inputSamples) / r.sampleRate, r.sampleRate, r.throws, r.guards,
                       r.hots, (double) gainToDb (r.peak));
        return text;
    }

    // One line per file of a batch.
    std::string batchLine (const RenderOptions& f, const RenderResult& r)
    {
        char text[4096];
        // The temporary string built for the guard count lives until the end of the full
        // expression, so its c_str stays valid while snprintf runs. The guard count appears only
        // when it is above 0.
        std::snprintf (text, sizeof (text), "%s -> %s (%s): %.3f s at %.0f Hz, %d throw%s, peak %.2f dBFS%s\n",
                       f.input.toRawUTF8(), f.output.toRawUTF8(), r.format.toRawUTF8(),
                       (double) r.totalSamples / r.sampleRate, r.sampleRate, r.throws, r.throws == 1 ? "" : "s",
                       (double) gainToDb (r.peak),
                       r.guards > 0 ? (", guard count " + std::to_string (r.guards)).c_str() : "");
        return text;
    }

    // Renders every INPUT into --out-dir, `jobs` at a time. Settings and the output format are
    // checked once before anything is written; after that a file that fails does not stop the others.
    int renderBatch (const RenderOptions& options, Progress& progress)
    {
        namespace fs = std::filesystem;
        const fs::path dir (options.outDir.toStdString());
        std::error_code ec;
        // A missing folder is accepted and created later. Only an existing non-folder is rejected
        // here.
        if (fs::exists (dir, ec) && ! fs::is_directory (dir, ec))
            throw UsageError ("--out-dir '" + options.outDir + "' is not a folder");
        // The format is checked against a placeholder name and a 48000 Hz rate, so a bad extension
        // or bit depth fails before any file is rendered.
        outputFormatFor ("*." + options.outExt, options.bits, 48000.0, "--out-ext");
        {
            // A throwaway processor runs the full configure once, so a bad state file, route file,
            // setting or automation stops the batch before anything is written. Its lanes are
            // discarded.
            MorvaneProcessor probe;
            configure (probe, options);
        }

        std::vector<RenderOptions> files;
        std::map<std::string, juce::String> outputs;
        for (const auto& in : options.inputs)
        {
            const fs::path source (in.toStdString());
            // The output keeps the input's stem with the new extension. For example, "take.wav"
            // with extension flac becomes "take.flac" in the folder. Inputs in different folders
            // sharing a stem are refused before any rendering starts.
            const auto name = source.has_stem() ? source.stem().string() : source.filename().string();
            const auto out = (dir / (name + "." + options.outExt.toStdString())).string();
            if (const auto [it, fresh] = outputs.emplace (out, in); ! fresh)
                throw UsageError ("'" + in + "' and '" + it->second + "' would both be written to '" + juce::String (out)
                                  + "'; give them different names");
            // Each per-file copy has a single input and output, so render and its output checks
            // treat it like a single run.
            auto f = options;
            f.input = in;
            f.output = out;
            f.inputs = { in };
            files.push_back (std::move (f));
        }
        // The folder is created only after every check has passed. The comma expression tries to
        // create it and then tests the error code.
        if (! fs::is_directory (dir, ec) && (fs::create_directories (dir, ec), ec))
            throw UsageError ("cannot create --out-dir '" + options.outDir + "': " + ec.message());

        // Workers take indices with `next++`, so each file is claimed by exactly one thread. The
        // counters are atomic because every worker updates them.
        std::atomic<size_t> next { 0 };
        std::atomic<int> rendered { 0 }, badInput { 0 }, failed { 0 }, skipped { 0 };
        const auto work = [&]
        {
            for (size_t i; (i = next++) < files.size();)
            {
                const auto& f = files[i];
                // Once interrupted, files not yet started are counted as skipped without being
                // rendered.
                if (interruptRequested != 0)
                {
                    ++skipped;
                    continue;
                }
                try
                {
                    // `i` is also the file's slot in Progress, because `files` was built from
                    // options.inputs in the same order Progress was given.
                    const auto result = render (f, progress, i);
                    ++rendered;
                    if (! options.quiet)
                        progress.say (stdout, batchLine (f, result));
                }
                catch (const UsageError& e)
                {
                    ++badInput;
                    progress.say (stderr, std::string ("morvane-render: ") + e.what() + "\n");
                }
                catch (const Interrupted&)
                {
                    ++skipped;
                }
                catch (const std::exception& e)
                {
                    ++failed;
                    progress.say (stderr, "morvane-render: " + f.input.toStdString() + ": failed: " + e.what() + "\n");
                }
            }
        };

        std::vector<std::thread> helpers;
        // Starts jobs − 1 helper threads, never more than there are files beyond the first, and
        // the calling thread works as well. For example, jobs 4 with 2 files starts one helper.
        for (int j = 1; j < std::min (options.jobs, (int) files.size()); ++j)
            helpers.emplace_back (work);
        work();
        for (auto& h : helpers)
            h.join();
        progress.finish();

        const auto total = std::to_string (files.size());
        // Any skipped file makes the batch report an interruption, whatever else succeeded.
        if (skipped > 0)
        {
            progress.say (stderr, "\nmorvane-render: interrupted; " + std::to_string (rendered.load()) + " of " + total
                                      + " files rendered, no other output written\n");
            return kExitInterrupted;
        }
        if (! options.quiet)
            progress.say (stdout, "batch: " + std::to_string (rendered.load()) + " of " + total + " files rendered into "
                                      + options.outDir.toStdString() + "\n");
        // A full success gives kExitOk. Otherwise any unexpected failure outranks bad input in the
        // exit code.
        if (rendered == (int) files.size())
            return kExitOk;
        return failed > 0 ? kExitFailure : kExitBadInput;
    }
} // namespace

int run (const std::vector<juce::String>& args)
{
    // Declared outside the try, so the catch handlers can clear the progress line when it exists.
    std::unique_ptr<Progress> progress;
    try
    {
        // Parsing and help come before the framework is initialised.
        const auto options = parseCommandLine (args);
        if (options.showHelp)
        {
            std::cout << usageText() << std::flush;
            return kExitOk;
        }

        // The parameter tree needs the framework's message machinery.
        juce::ScopedJuceInitialiser_GUI framework;

        if (options.listParams)
        {
            MorvaneProcessor proc;
            std::cout << describeParameters (proc.getParameterTree()) << std::flush;
            return kExitOk;
        }
        if (options.listRoutes)
        {
            std::cout << describeRoutes() << std::flush;
            return kExitOk;
        }
        // State-only mode configures and saves the state, with no audio processed.
        if (options.isStateOnly())
        {
            MorvaneProcessor proc;
            configure (proc, options);
            checkStateTarget (options);
            writeState (proc, options.saveState)->commit();
            std::cout << "saved state: " << options.saveState << "\nroute: " << routeInForce (proc) << std::endl;
            return kExitOk;
        }

        // The signal handlers are installed only for rendering, so list and state-only commands
        // keep the default signal behaviour.
        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);
        progress = std::make_unique<Progress> (options.inputs, options.quiet);
        if (options.isBatch())
            return renderBatch (options, *progress);

        // A single render uses Progress slot 0, the only entry made for one input.
        const auto result = render (options, *progress, 0);
        progress->finish();
        if (! options.quiet)
            std::cout << summary (options, result) << std::flush;
        return kExitOk;
    }
    catch (const UsageError& e)
    {
        // Each handler wipes the progress line before printing, so the message starts on a clean
        // line.
        if (progress != nullptr)
            progress->finish();
        std::cerr << "morvane-render: " << e.what() << std::endl;
        return kExitBadInput;
    }
    catch (const Interrupted&)
    {
        if (progress != nullptr)
            progress->finish();
        std::cerr << "\nmorvane-render: interrupted; no output written" << std::endl;
        return kExitInterrupted;
    }
    catch (const std::exception& e)
    {
        if (progress != nullptr)
            progress->finish();
        std::cerr << "morvane-render: failed: " << e.what() << std::endl;
        return kExitFailure;
    }
}
} // namespace morvane::render

int main (int argc, char* argv[])
{
    // argv[0] is skipped, and each argument is read as UTF-8.
    std::vector<juce::String> args;
    for (int i = 1; i < argc; ++i)
        args.push_back (juce::String::fromUTF8 (argv[i]));
    return morvane::render::run (args);
}
