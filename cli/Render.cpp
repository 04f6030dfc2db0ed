// korvel-render: renders an audio file through the built plug-in, loaded as a host loads it.
#include "CommandLine.h"
#include "FloatWavHeader.h"
#include "HostState.h"
#include "InputAudio.h"
#include "LedState.h"
#include "ParameterWords.h"
#include "PluginLoading.h"
#include "RenderFiles.h"
#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
using namespace korvel::render;

// Half of full scale gives about -6.0 dB; silence gives minus infinity without taking the
// logarithm of zero.
float toDb (double linear)
{
    return linear > 0.0 ? (float) (20.0 * std::log10 (linear)) : -INFINITY;
}

// Gathers levels over all channels together. One meter runs over the whole input, one over the
// whole output, and a fresh one over each written block.
struct Meter
{
    double sumOfSquares = 0.0, peak = 0.0;
    juce::int64 count = 0;
    juce::int64 beyondFullScale = 0; // samples that integer output clips

    void add (const juce::AudioBuffer<float>& b, int start, int numSamples)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + numSamples; ++i)
            {
                const auto v = (double) b.getSample (c, i);
                sumOfSquares += v * v;
                peak = std::max (peak, std::abs (v));
                // Exactly 1.0 or -1.0 still counts as within full scale.
                beyondFullScale += std::abs (v) > 1.0 ? 1 : 0;
            }
        // Counts samples, not frames: 512 stereo frames add 1024, matching what sumOfSquares
        // gathered.
        count += (juce::int64) b.getNumChannels() * numSamples;
    }

    juce::String describe() const
    {
        const auto rms = count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
        return "RMS " + juce::String (toDb (rms), 1) + " dBFS, peak " + juce::String (toDb (peak), 1) + " dBFS";
    }
};

class Progress
{
public:
    // The bar appears only for more than five seconds of audio and when stderr is a terminal, so
    // redirected output gets no carriage returns.
    Progress (juce::int64 total, double rate)
        : total (total),
          shown (total > (juce::int64) (rate * 5.0) && ::isatty (STDERR_FILENO))
    {
    }

    void update (juce::int64 done)
    {
        if (! shown)
            return;
        const auto percent = (int) (100 * done / std::max<juce::int64> (1, total));
        // Redraws only when the whole percentage changes, which also keeps the closing newline
        // from being printed twice.
        if (percent == last)
            return;
        last = percent;
        // One cell stands for 4%: 50% draws 12 marks and 13 spaces. A done well past total would
        // make the unsigned count of spaces wrap round.
        std::cerr << "\r[" << std::string ((size_t) percent / 4, '#') << std::string (25 - (size_t) percent / 4, ' ') << "] "
                  << percent << "%" << std::flush;
        if (done >= total)
            std::cerr << "\n";
    }

private:
    const juce::int64 total;
    const bool shown;
    int last = -1;
};

// Takes one job from checks to report, and the order matters: files are checked and created first,
// the layout is set before the plug-in is prepared, the state goes in before the parameters, and
// the latency is read once both have settled. Any failure is thrown to main, which picks the exit
// code.
int render (const Options& o)
{
    checkInput (o.input);
    const auto outputType = checkOutput (o);
    checkStateOutput (o);
    // Every file this run writes is made now, before anything is rendered: a folder that cannot
    // take it is found before an hour of work, and nothing of the user's is touched until the
    // finished files replace OUT and the state file at the very end.
    const auto temporary = createOwnFile (o.output);
    const auto temporaryState = o.stateOut == juce::File() ? juce::File() : createOwnFile (o.stateOut);

    juce::String problem;
    // Each call opens a fresh stream, because the header check, the reader and the count of FLAC
    // frames each start from the beginning of the file.
    auto input = korvel::openInputAudio ([&] { return std::make_unique<juce::FileInputStream> (o.input); }, o.input.getFileName(), problem);
    if (input.reader == nullptr)
        fail (2, problem);

    auto& reader = input.reader;
    const auto channels = input.channels;
    const auto rate = input.rate;
    // Only what the file holds: a header that promises more would otherwise be padded with silence.
    const auto length = input.framesHeld;
    if (input.isTruncated())
        std::cerr << "korvel-render: warning: " << o.input.getFileName() << " is cut short: its header promises "
                  << input.framesPromised << " frames, it holds " << input.framesHeld << "; rendering those" << std::endl;

    const auto bundle = o.plugin == juce::File() ? defaultPlugin (o.format.value_or (PluginFormat::vst3)) : o.plugin;
    const auto format = formatToLoad (o, bundle);
    auto plugin = loadPlugin (bundle, format, rate, o.block);

    // A mono file runs on a mono instance where the format offers one; else both channels carry it.
    // The layout is always set, as a host does, rather than trusting how an instance starts.
    const auto layoutOf = [] (const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    };
    auto processChannels = 1;
    // For a mono file the attempt is itself the test: if it succeeds, the instance is already mono
    // and the branch is skipped. A stereo file never tries mono.
    if (channels == 2 || ! plugin->setBusesLayout (layoutOf (juce::AudioChannelSet::mono())))
    {
        if (! plugin->setBusesLayout (layoutOf (juce::AudioChannelSet::stereo())))
            fail (1, "the plug-in refuses a stereo layout");
        processChannels = 2;
    }
    plugin->setRateAndBufferSizeDetails (rate, o.block);
    plugin->prepareToPlay (rate, o.block);

    if (o.stateIn != juce::File())
    {
        // Loaded before the parameters are set, so a value given as an option wins over the one in
        // the state.
        const auto state = stateToLoad (o.stateIn, *plugin, format);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [id, text] : o.parameters)
    {
        // Dereferenced unchecked: o.parameters must hold only ids that are in the table.
        const auto& row = *parameterFor (id);
        auto* param = findParameter (*plugin, row.name);
        if (param == nullptr)
            fail (1, juce::String ("the plug-in has no parameter \"") + row.name + "\"");
        param->setValueNotifyingHost (normalisedFromWords (row, text, *param));
    }

    // The wrappers pass changes on at the next block (LV2, CLAP) or message (VST3 latency, the
    // CLAP's restart for a new latency).
    juce::AudioBuffer<float> buffer (processChannels, o.block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
    {
        // processBlock works in place, so without this the second pass would be fed the output of
        // the first.
        buffer.clear();
        plugin->processBlock (buffer, midi);
        pumpMessages();
    }

    // Read only after the two silent blocks, since a state or parameter may have changed the
    // latency and the wrappers report that late.
    const auto latency = plugin->getLatencySamples();
    const auto skip = o.compensate ? (juce::int64) latency : 0;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        // The temporary file already exists, and JUCE opens an existing file at its end, so the
        // stream is rewound and cut to nothing first.
        if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
            fail (1, "cannot write " + o.output.getFullPathName() + ": " + stream->getStatus().getErrorMessage());
        const auto flacCompression = 5; // FLAC's own default; the other formats have no choice
        writer.reset (outputType.format->createWriterFor (stream.get(), rate, (unsigned int) channels, o.floatOutput ? 32 : 24, {},
                                                          outputType.kind == OutputType::Kind::flac ? flacCompression : 0));
        if (writer == nullptr)
            fail (1, "cannot write a " + juce::String (channels) + "-channel " + outputType.name() + " file at " + juce::String (rate) + " Hz");
        // The writer owns the stream from here. Releasing it only after the null check lets the
        // unique_ptr close it when no writer was made.
        stream.release();
    }

    Meter in, out;
    Progress progress (length, rate);
    juce::AudioBuffer<float> io (channels, o.block);
    float lastBlockLevel = 0.0f;

    // Feed the input, then as much silence as the latency, and drop the first `skip` samples.
    for (juce::int64 pos = 0, written = 0; written < length; pos += o.block)
    {
        // Falls to 0 once the input is used up; the cleared buffer then supplies the silence that
        // pushes out the delayed tail.
        const auto n = (int) std::min<juce::int64> (o.block, std::max<juce::int64> (0, length - pos));
        io.clear();
        if (n > 0 && ! reader->read (&io, 0, n, pos, true, channels > 1))
            fail (1, "cannot read " + o.input.getFullPathName() + " at sample " + juce::String (pos));
        // Must come before the output is copied into io below, which overwrites the input.
        in.add (io, 0, n);

        for (int c = 0; c < processChannels; ++c)
            buffer.copyFrom (c, 0, io, std::min (c, channels - 1), 0, o.block);
        plugin->processBlock (buffer, midi);

        // Example with 1000 frames, blocks of 512 and a skip of 100: the first block drops 100 and
        // writes 412, the second writes 512, and the third, fed silence, writes the last 76. A
        // skip longer than a block makes start equal the block size, so that whole block is
        // dropped.
        const auto start = (int) std::clamp<juce::int64> (skip - pos, 0, o.block);
        const auto count = (int) std::min<juce::int64> (o.block - start, length - written);
        if (count > 0)
        {
            // A mono file run on a stereo instance keeps only the first output channel.
            for (int c = 0; c < channels; ++c)
                io.copyFrom (c, 0, buffer, c, start, count);
            out.add (io, 0, count);
            // A meter of its own, so that the LED in the report reflects the last written block
            // and not the whole file.
            Meter block;
            block.add (io, 0, count);
            lastBlockLevel = (float) std::sqrt (block.sumOfSquares / (double) block.count);
            if (! writer->writeFromAudioSampleBuffer (io, 0, count))
                fail (1, "cannot write " + o.output.getFullPathName());
            written += count;
        }
        progress.update (written);
    }

    // Destroying the writer completes the header and closes the file, which must happen before the
    // file is mended or moved.
    writer.reset();
    if (o.floatOutput && ! giveFloatWavItsFullHeader (temporary, length))
        fail (1, "cannot finish the header of " + o.output.getFullPathName());
    if (o.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        juce::FileOutputStream stream (temporaryState);
        // The comma flushes first and then asks for the status, so an error that only shows on
        // flushing is caught too.
        if (! stream.openedOk() || ! stream.write (state.getData(), state.getSize()) || (stream.flush(), stream.getStatus().failed()))
            fail (1, "cannot write the state file " + o.stateOut.getFullPathName());
    }

    moveOwnFileTo (temporary, o.output, "file");
    if (o.stateOut != juce::File())
        moveOwnFileTo (temporaryState, o.stateOut, "state file");

    plugin->releaseResources();

    const auto clipped = o.floatOutput ? 0 : out.beyondFullScale;
    if (clipped > 0)
        std::cerr << "korvel-render: warning: " << clipped << " samples clipped in the " << outputType.name() << " output (out peak "
                  << juce::String (toDb (out.peak), 1) << " dBFS); --format float keeps them whole" << std::endl;

    const auto& description = plugin->getPluginDescription();
    std::cout << o.output.getFileName() << ": in " << in.describe() << "; out " << out.describe() << (clipped > 0 ? ", clipped" : "")
              << "; latency " << latency << " samples" << (o.compensate ? " (compensated)" : "")
              << "; LED " << korvel::ledColourName (korvel::ledStateFor (lastBlockLevel))
              << (input.isTruncated() ? "; input cut short: " + juce::String (input.framesHeld) + " of " + juce::String (input.framesPromised) + " frames" : juce::String())
              << std::endl
              << "rendered by " << (description.name + " " + description.version).trim() << " (" << description.pluginFormatName << ") from "
              << bundle.getFullPathName() << std::endl;
    return 0;
}
} // namespace

// Exit codes: 0 for a finished render, 2 for arguments that cannot be read, the Failure's own code
// for a refusal, and 1 for anything else thrown.
int main (int argc, char** argv)
{
    std::string problem;
    const auto args = korvel::commandLineArguments (argc, argv, problem);
    if (! args.has_value())
    {
        std::cerr << "korvel-render: " << problem << std::endl;
        return 2;
    }

    // Set up before render creates its first temporary file.
    removeOwnFilesOnSignals();
    try
    {
        // JUCE's message manager has to outlive the plug-in and pumpMessages, so it is created
        // around the whole render.
        juce::ScopedJuceInitialiser_GUI juce;
        return render (parse (*args));
    }
    catch (const Failure& f)
    {
        removeOwnFiles();
        if (f.message.isNotEmpty())
            std::cerr << "korvel-render: " << f.message << std::endl;
        return f.code;
    }
    catch (const std::bad_alloc&)
    {
        removeOwnFiles();
        std::cerr << "korvel-render: not enough memory to go on" << std::endl;
        return 1;
    }
    catch (...)
    {
        removeOwnFiles();
        std::cerr << "korvel-render: stopped by an internal failure" << std::endl;
        return 1;
    }
}
