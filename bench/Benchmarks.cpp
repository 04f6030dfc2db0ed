// The processor's cost beside its floor (the irreducible work, measured in the same run) and
// beside the peer a user would load instead (Calf Saturator, through LV2) and the chain run the
// earlier way (JUCE's oversampler and std::atan), the editor's paint and open/close cost, and
// the heap an instance holds.
#include "AllocationCounter.h"
#include "HalfBandOversampler.h"
#include "Lv2Peer.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>

namespace
{
// Times the processor, its floor and its rivals with Google Benchmark, stores each time under a
// name and prints tables of one time divided by another. main sets the order: register, run
// through a Collector, let printPeer and printRatios look results up in the Collector's map, then
// let printMemory read a heap counter. The two halves meet only in the result names, a registered
// name followed by its arguments joined by slashes, so a changed name, argument or order must be
// changed in the printing functions too. Mode and choice are indexes into the name tables below.
constexpr double rate = 48000.0;
const char* const modeNames[] = { "mute", "bypass", "linear", "saturating" };
const char* const choiceNames[] = { "Off", "2x", "4x" };

// The generator starts from the same seed at each call, so benchmarks that ask for the same shape
// get identical samples and can be compared. Channels are filled one after the other, so a mono
// buffer equals the first channel of a stereo one of the same length.
juce::AudioBuffer<float> noise (int channels, int samples)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

// Takes the value in the parameter's own units and turns it into the 0 to 1 range that
// setValueNotifyingHost expects. The id must be one the processor has, since the lookup gives null
// for any other.
void setReal (KORVELAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Arguments: mode, choice, channels, block size.
void processor (benchmark::State& state)
{
    const auto mode = (int) state.range (0), choice = (int) state.range (1);
    const auto channels = (int) state.range (2), block = (int) state.range (3);

    KORVELAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is set before prepareToPlay, so that the channel count is settled when the
    // processor prepares.
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    // The mode is reached through two parameters. Gain 10 serves mode 0 and gain 60 mode 3; modes
    // 1 and 2 share gain 20, and power, off only for mode 1, tells them apart.
    setReal (p, "gain", mode == 0 ? 10.0f : mode == 3 ? 60.0f
                                                      : 20.0f);
    setReal (p, "power", mode == 1 ? 0.0f : 1.0f);
    setReal (p, "oversampling", (float) choice);

    const auto input = noise (channels, block);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;

    // Both this and the floor copy the same input in at every iteration.
    for (auto _ : state)
    {
        // processBlock writes its output over its input. Without this copy the second iteration
        // would process the first one's output instead of the noise.
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input, c, 0, block);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Items are host frames: neither the channel count nor the oversampling factor enters, so a
    // stereo block of 512 at 4x still counts as 512.
    state.SetItemsProcessed (state.iterations() * block);
}

// Normal audio, a signal at −300 dB, and the decaying tail after a loud block, through the same
// processor: subnormal numbers must not make the quiet ones any slower.
// Arguments: signal (0 normal, 1 at −300 dB, 2 tail), mode (2 linear, 3 saturating), choice.
void quietSignals (benchmark::State& state)
{
    const auto signal = (int) state.range (0), mode = (int) state.range (1), choice = (int) state.range (2);
    KORVELAudioProcessor p;
    p.setRateAndBufferSizeDetails (rate, 512);
    p.prepareToPlay (rate, 512);
    setReal (p, "gain", mode == 3 ? 60.0f : 20.0f);
    setReal (p, "oversampling", (float) choice);

    auto input = noise (2, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The noise peaks at 0.5, so dividing by 0.5 makes the new peak 1.0e-15, and 20 * log10
    // (1.0e-15) is -300 dB.
    if (signal == 1)
        input.applyGain (1.0e-15f / 0.5f);
    // One loud block goes through before the clock starts and leaves its energy in the processor's
    // filters. The input is then silent, so the timed iterations follow the decay further and
    // further down.
    if (signal == 2)
    {
        buffer.makeCopyOf (input);
        p.processBlock (buffer, midi); // then only the tail
        input.clear();
    }

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, 512);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

// The work no implementation can avoid. Processing: the arctangent (saturating only), the
// one-pole high-pass and the sum of squares for the level on every sample at the chain's rate, plus, at 2x and 4x, the
// half-band filters up and down. Mute: clearing. Bypass: measuring the input (and at 2x/4x
// copying it, since the delayed output moves every sample).
void floorOf (benchmark::State& state)
{
    const auto mode = (int) state.range (0), choice = (int) state.range (1);
    const auto channels = (int) state.range (2), block = (int) state.range (3);
    // Choices 0, 1 and 2 give 1, 2 and 4: the number of chain samples for each host sample.
    const auto factor = 1 << choice;

    std::unique_ptr<korvel::HalfBandOversampler> os;
    // For mute and bypass, and for choice 0, the pointer stays empty, and the loop below takes
    // that to mean no filtering up or down.
    if (choice > 0 && mode >= 2)
    {
        os = std::make_unique<korvel::HalfBandOversampler> (2, choice);
        os->initProcessing ((size_t) block);
    }

    // The arctangent sees what the chain's sees at gain 60: the input times the drive, plus the bias.
    auto input = noise (channels, block);
    // Done once before the loop, so the multiply and the add are not charged to the floor. Noise
    // within ±0.5 comes out between about -6.22 and 6.37.
    if (mode == 3)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                input.setSample (c, i, input.getSample (c, i) * 12.589254f + 0.075f);
    juce::AudioBuffer<float> buffer (channels, block);
    // Each channel has its own stretch of block + 64 floats: with a block of 512, channel 1 starts
    // at element 576.
    std::vector<float> delay ((size_t) (block + 64) * 2);
    // The filter's memory, one entry per channel, is kept outside the timed loop so that each
    // block continues where the last one ended, as it would in a running plug-in.
    double prevIn[2] {}, prevOut[2] {};
    // The pole follows the chain's rate so that the high-pass corner stays at the same frequency:
    // r is about 0.99908 at 48 kHz and about 0.99977 at 4x, where the chain runs at 192 kHz.
    const double r = 1.0 - 43.982297150257104 / (rate * factor);
    // Subnormal numbers are treated as zero until the function returns, so that small decaying
    // filter values do not inflate the floor.
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input, c, 0, block);

        if (mode == 0)
        {
            buffer.clear();
        }
        else if (mode == 1)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
            {
                const auto* x = buffer.getReadPointer (c);
                for (int i = 0; i < block; ++i)
                    sum += x[i] * x[i];
                if (choice > 0) // the delayed input: every sample moves
                    std::memcpy (delay.data() + (size_t) c * (size_t) (block + 64), x, sizeof (float) * (size_t) block);
            }
            // Without a use of the sum the compiler could drop the loop that computes it, and the
            // bypass floor would come out too low.
            benchmark::DoNotOptimize (sum);
        }
        else
        {
            juce::dsp::AudioBlock<float> host (buffer);
            // With an oversampler, chain is a block of factor times as many samples. Without one
            // it is a view of the host buffer itself, so the loop below then works in place and
            // nothing has to be copied back.
            auto chain = os != nullptr ? os->processSamplesUp (host) : host;
            float sum = 0.0f; // the published level is part of the chain's work
            for (size_t c = 0; c < (size_t) channels; ++c)
            {
                auto* x = chain.getChannelPointer (c);
                // The state is worked on in locals and stored back once after the loop. Leaving
                // out the store would restart the filter from old values at the next block.
                auto in = prevIn[c], out = prevOut[c];
                // The whole channel goes through the arctangent in one call, ahead of the filter
                // loop. The arctangent of one sample needs no other sample, whereas the filter
                // needs its own previous output at every step.
                if (mode == 3)
                    korvel::arctangents (x, x, (int) chain.getNumSamples());
                for (size_t i = 0; i < chain.getNumSamples(); ++i)
                {
                    const double shaped = (double) x[i];
                    // A constant input cancels in shaped - in, so an offset such as the added
                    // 0.075 dies away by the factor r per sample. The sum is done in double and
                    // the state keeps that precision; only the stored sample is rounded to float.
                    const double y = out * r + (shaped - in);
                    in = shaped;
                    out = y;
                    x[i] = (float) y;
                    sum += x[i] * x[i];
                }
                prevIn[c] = in;
                prevOut[c] = out;
            }
            benchmark::DoNotOptimize (sum);
            // Coming down writes the result over host, which is a view of buffer, so the output
            // ends at the host's rate and length.
            if (os != nullptr)
                os->processSamplesDown (host);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}

// The chain as the plug-in ran it until its filters and arctangents were its own: JUCE's
// juce::dsp::Oversampling (the same filters) and std::atan sample by sample, stereo, gain 60.
// Argument: choice.
void earlierWay (benchmark::State& state)
{
    const auto choice = (int) state.range (0), block = 512;
    using Oversampling = juce::dsp::Oversampling<float>;
    std::unique_ptr<Oversampling> os;
    if (choice > 0)
    {
        // The second argument is an exponent: choice 1 gives 2x and choice 2 gives 4x. The last
        // two ask for JUCE's maximum-quality filters and do not ask for the latency to be rounded
        // to whole samples.
        os = std::make_unique<Oversampling> (2, (size_t) choice, Oversampling::filterHalfBandFIREquiripple, true, false);
        os->initProcessing ((size_t) block);
    }
    const auto v = korvel::makeBlockValues (60.0f, 0.0f, 0.0f, rate, choice);
    const auto input = noise (2, block);
    juce::AudioBuffer<float> buffer (2, block);
    double prevIn[2] {}, prevOut[2] {};
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, block);
        juce::dsp::AudioBlock<float> host (buffer);
        auto chain = os != nullptr ? os->processSamplesUp (host) : host;
        float sum = 0.0f;
        for (size_t c = 0; c < 2; ++c)
        {
            auto* x = chain.getChannelPointer (c);
            for (size_t i = 0; i < chain.getNumSamples(); ++i)
            {
                // shapedSaturating is handed a finished arctangent, so std::atan can stand in here
                // while the rest of the shaping, the high-pass and the trim still come from the
                // plug-in's own functions.
                const auto shaped = korvel::shapedSaturating (std::atan (x[i] * v.drive + v.bias), v);
                x[i] = korvel::highPassAndTrim<false> (shaped, v, prevIn[c], prevOut[c]);
                sum += x[i] * x[i];
            }
        }
        benchmark::DoNotOptimize (sum);
        if (os != nullptr)
            os->processSamplesDown (host);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}

// Up and down alone, stereo, block 512: JUCE's juce::dsp::Oversampling (implementation 0) and
// ours (1), the same filters. Arguments: choice, implementation.
void oversamplingAlone (benchmark::State& state)
{
    const auto choice = (int) state.range (0), block = 512;
    const auto ours = state.range (1) == 1;
    using Oversampling = juce::dsp::Oversampling<float>;
    // This variable and the next share their names with namespaces. Uses such as juce::dsp further
    // down still compile, because a name before :: is looked up only among namespaces, types and
    // templates.
    Oversampling juce (2, (size_t) choice, Oversampling::filterHalfBandFIREquiripple, true, false);
    korvel::HalfBandOversampler korvel (2, choice);
    juce.initProcessing ((size_t) block);
    korvel.initProcessing ((size_t) block);
    auto buffer = noise (2, block);
    juce::dsp::AudioBlock<float> host (buffer);

    for (auto _ : state)
    {
        // The buffer is not filled again, so each trip takes the previous trip's output. That
        // keeps the copy made in the other loops out of this figure, leaving the filters alone.
        if (ours)
        {
            korvel.processSamplesUp (host);
            korvel.processSamplesDown (host);
        }
        else
        {
            juce.processSamplesUp (host);
            juce.processSamplesDown (host);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

// Calf Saturator at its defaults (it oversamples by itself), stereo, block 512, through LV2.
void calfSaturator (benchmark::State& state)
{
    constexpr int block = 512;
    Lv2Peer peer ("http://calf.sourceforge.net/plugins/Saturator", rate, block);
    // A peer that cannot run ends the benchmark before its loop. The run is marked as failed, the
    // Collector leaves it out, and printPeer then finds no entry and omits the ratios.
    if (! peer.whyNot().empty())
    {
        state.SkipWithError (peer.whyNot().c_str());
        return;
    }
    const auto input = noise (2, block);
    for (auto _ : state)
    {
        // The noise is copied in again at each iteration so that the peer carries the same copying
        // cost as the benchmarks it is compared with.
        for (int c = 0; c < 2; ++c)
            std::memcpy (peer.input (c), input.getReadPointer (c), sizeof (float) * block);
        peer.run (block);
    }
    state.SetItemsProcessed (state.iterations() * block);
}

// Each processor figure runs right beside its floor, three times, so that the machine's
// changing load touches both alike; the medians are compared.
void registerProcessingBenchmarks()
{
    // Against the peer: three runs each, side by side.
    for (int choice = 0; choice < 3; ++choice)
    {
        // The same function as in the floor comparison, held at mode 3, under another name. For
        // choice 0 its key is "peer/korvel/3/0/2/512", which printPeer rebuilds through argsName.
        benchmark::RegisterBenchmark ("peer/korvel", processor)->Args ({ 3, choice, 2, 512 })->MinTime (0.1)->Repetitions (3);
        benchmark::RegisterBenchmark ("peer/earlierWay", earlierWay)->Args ({ choice })->MinTime (0.1)->Repetitions (3);
        // Choice 0 does no oversampling, so there is no trip up and down to time.
        if (choice > 0)
            for (int ours : { 0, 1 })
                benchmark::RegisterBenchmark ("oversamplingAlone", oversamplingAlone)->Args ({ choice, ours })->MinTime (0.1)->Repetitions (3);
    }
    benchmark::RegisterBenchmark ("peer/calfSaturator", calfSaturator)->MinTime (0.1)->Repetitions (3);

    // The signal varies fastest, although it is the first argument, so that the normal run is
    // registered next to the two quiet ones that are divided by it.
    for (int mode : { 2, 3 })
        for (int choice = 0; choice < 3; ++choice)
            for (int signal = 0; signal < 3; ++signal)
                benchmark::RegisterBenchmark ("quietSignals", quietSignals)->Args ({ signal, mode, choice })->MinTime (0.03)->Repetitions (3);

    // Four modes, three choices, two channel counts and three block sizes make 72 settings, each
    // registered twice. The innermost loop puts the processor and its floor next to each other.
    for (int mode = 0; mode < 4; ++mode)
        for (int choice = 0; choice < 3; ++choice)
            for (int channels : { 2, 1 })
                for (int block : { 32, 64, 512 })
                    for (auto [name, function] : { std::pair { "processor", &processor }, std::pair { "floorOf", &floorOf } })
                        benchmark::RegisterBenchmark (name, function)->Args ({ mode, choice, channels, block })->MinTime (0.03)->Repetitions (3);
}

// Paints into an image in memory, which takes the size the editor really has after setSize. The
// processor is declared before the editor so that it is destroyed after it, as the editor belongs
// to it.
void editorRepaint (benchmark::State& state)
{
    KORVELAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    editor->setSize ((int) state.range (0), (int) state.range (1));
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
}

// The pointer lives inside the loop body, so the editor is destroyed within the iteration and
// closing is timed along with opening. The editor is neither shown nor painted here, so a first
// paint is not part of the figure.
void editorOpenClose (benchmark::State& state)
{
    KORVELAudioProcessor p;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        benchmark::DoNotOptimize (editor.get());
    }
}

// Keeps every result so the ratios can be printed once all have run.
class Collector : public benchmark::ConsoleReporter
{
public:
    // Single runs are stored as well as medians, because the editor benchmarks are not repeated
    // and have no median. Where there is one, the library reports it after the single runs and it
    // replaces them under the same key. Mean and deviation are skipped, since they would overwrite
    // the median.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (! run.error_occurred && (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median"))
            {
                const auto name = run.run_name.str();
                // The library appends its settings to the name, so
                // "processor/3/2/2/512/min_time:..." is cut back to "processor/3/2/2/512". The
                // time arrives in the benchmark's own unit: 2 ms becomes 2 * 1.0e9 / 1.0e3 = 2.0e6
                // ns.
                nanoseconds[name.substr (0, name.find ("/min_time"))] = run.GetAdjustedRealTime() * 1.0e9 / benchmark::GetTimeUnitMultiplier (run.time_unit);
            }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nanoseconds; // per iteration
};

// Rebuilds the key under which a result was stored, so the order must match the one given to Args:
// processor, 3, 2, 1, 64 gives "processor/3/2/1/64".
std::string argsName (const char* function, int mode, int choice, int channels, int block)
{
    return std::string (function) + "/" + std::to_string (mode) + "/" + std::to_string (choice) + "/" + std::to_string (channels) + "/" + std::to_string (block);
}

void printPeer (const Collector& results)
{
    // One iteration handles 512 frames, so 5120 ns becomes 10 ns per frame. A missing result gives
    // -1, which no measured time can be, so the sign tells the two apart.
    const auto find = [&] (const std::string& name) {
        const auto it = results.nanoseconds.find (name);
        return it == results.nanoseconds.end() ? -1.0 : it->second / 512.0;
    };
    const auto calf = find ("peer/calfSaturator");
    // Indexed by choice and printed beside the measured KORVEL/Calf ratio for the reader. Nothing
    // compares the two, and the exit code does not depend on them.
    const double targets[] = { 0.15, 0.8, 1.2 };
    std::cout << "\nagainst the peer: stereo, 48 kHz, block 512, saturating (gain 60), ns per stereo frame, medians of 3:\n"
              << std::left << std::setw (6) << "os" << std::right << std::setw (11) << "KORVEL V2" << std::setw (13) << "earlier way"
              << std::setw (8) << "Calf" << std::setw (13) << "KORVEL/Calf" << std::setw (9) << "target" << std::setw (14) << "earlier/Calf"
              << "\n";
    for (int choice = 0; choice < 3; ++choice)
    {
        const auto ours = find (argsName ("peer/korvel", 3, choice, 2, 512)), earlier = find ("peer/earlierWay/" + std::to_string (choice));
        std::cout << std::left << std::setw (6) << choiceNames[choice] << std::right << std::fixed << std::setprecision (1)
                  << std::setw (11) << ours << std::setw (13) << earlier << std::setw (8) << calf << std::setprecision (2);
        // With the peer missing, calf is -1 and a quotient would mean nothing, so the row ends
        // after the plain times.
        if (calf > 0.0)
            std::cout << std::setw (13) << ours / calf << std::setw (9) << targets[choice] << std::setw (14) << earlier / calf;
        std::cout << "\n";
    }
    if (calf < 0.0)
        std::cout << "Calf Saturator was not measured: its LV2 is not installed (scripts/setup --bench installs calf-plugins)\n";
    for (int choice : { 1, 2 })
    {
        const auto juce = find ("oversamplingAlone/" + std::to_string (choice) + "/0"), ours = find ("oversamplingAlone/" + std::to_string (choice) + "/1");
        std::cout << choiceNames[choice] << " up and down alone: JUCE's juce::dsp::Oversampling " << std::setprecision (1) << juce
                  << " ns per stereo frame, ours " << ours << " (" << std::setprecision (2) << ours / juce << " of JUCE's)\n";
    }
}

void printRatios (const Collector& results)
{
    std::cout << "\nprocessBlock against its floor, ns per host frame (48 kHz):\n"
              << std::left << std::setw (12) << "setting" << std::setw (6) << "os" << std::setw (5) << "ch" << std::setw (7) << "block"
              << std::right << std::setw (11) << "processor" << std::setw (9) << "floor" << std::setw (8) << "ratio"
              << "\n";

    for (int mode = 0; mode < 4; ++mode)
        for (int choice = 0; choice < 3; ++choice)
            for (int channels : { 2, 1 })
                for (int block : { 32, 64, 512 })
                {
                    const auto p = results.nanoseconds.find (argsName ("processor", mode, choice, channels, block));
                    const auto f = results.nanoseconds.find (argsName ("floorOf", mode, choice, channels, block));
                    // A filter on the command line can leave either benchmark out; its row is then
                    // skipped, as there is nothing to divide.
                    if (p == results.nanoseconds.end() || f == results.nanoseconds.end())
                        continue;
                    // The first two figures are divided by the block size to give ns per frame.
                    // The ratio uses the whole-block times, because the block size would cancel.
                    std::cout << std::left << std::setw (12) << modeNames[mode] << std::setw (6) << choiceNames[choice] << std::setw (5) << channels << std::setw (7) << block
                              << std::right << std::fixed << std::setprecision (2) << std::setw (11) << p->second / block << std::setw (9) << f->second / block
                              << std::setw (8) << p->second / f->second << "\n";
                }

    std::cout << "\nquiet signals against normal audio, stereo, block 512 (time per block, ratio to normal):\n";
    for (int mode : { 2, 3 })
        for (int choice = 0; choice < 3; ++choice)
        {
            // Signal 0 is the divisor for the row, so without it the row is dropped. A missing
            // quiet signal only loses its own column.
            const auto normal = results.nanoseconds.find ("quietSignals/0/" + std::to_string (mode) + "/" + std::to_string (choice));
            if (normal == results.nanoseconds.end())
                continue;
            std::cout << std::left << std::setw (12) << modeNames[mode] << std::setw (6) << choiceNames[choice] << std::right;
            for (int signal : { 1, 2 })
                if (auto it = results.nanoseconds.find ("quietSignals/" + std::to_string (signal) + "/" + std::to_string (mode) + "/" + std::to_string (choice)); it != results.nanoseconds.end())
                    std::cout << (signal == 1 ? "  -300 dB: " : "  tail: ") << std::setprecision (2) << it->second / normal->second;
            std::cout << "\n";
        }

    const auto period = 33.0e6; // the editor's timer, in ns
    // These keys repeat the sizes given to editorRepaint where it is registered. A size changed
    // there but not here makes its line vanish from the output without a message. A repaint of 3.3
    // ms would print as 0.100 of the period.
    for (const auto& [name, label] : { std::pair { "editorRepaint/1392/245", "whole-window repaint at 1392 x 245" },
                                       std::pair { "editorRepaint/2088/367", "whole-window repaint at 2088 x 367" } })
        if (auto it = results.nanoseconds.find (name); it != results.nanoseconds.end())
            std::cout << label << ": " << std::setprecision (3) << it->second / 1.0e6 << " ms, " << it->second / period << " of the 33 ms timer period\n";
    if (auto it = results.nanoseconds.find ("editorOpenClose"); it != results.nanoseconds.end())
        std::cout << "opening and closing the editor: " << it->second / 1.0e6 << " ms\n";
}

void printMemory()
{
    std::cout << "\nheap held by one instance (counted by an allocator hook):\n";
    delete new KORVELAudioProcessor(); // the framework's one-off allocations first

    for (const auto& [sampleRate, block] : { std::pair { 48000.0, 512 }, std::pair { 192000.0, 4096 } })
    {
        // Each figure is a difference between two readings of the live heap, so what was allocated
        // before does not count. The instance is destroyed at the end of the pass, so the second
        // setting does not start with the first one still held.
        const auto before = korvel::testing::liveHeapBytes();
        auto p = std::make_unique<KORVELAudioProcessor>();
        const auto constructed = korvel::testing::liveHeapBytes();
        p->setRateAndBufferSizeDetails (sampleRate, block);
        p->prepareToPlay (sampleRate, block);
        const auto prepared = korvel::testing::liveHeapBytes();
        // The first number covers construction and preparation together; the one in brackets is
        // the part already held before prepareToPlay.
        std::cout << "after prepareToPlay (" << (int) sampleRate << ", " << block << "): " << (prepared - before)
                  << " bytes (" << (constructed - before) << " after construction)\n";
    }
}
} // namespace

// These two register during static initialisation, ahead of those added in main, and so run first.
// Their millisecond unit is why the Collector converts times.
BENCHMARK (editorRepaint)->Args ({ 1392, 245 })->Args ({ 2088, 367 })->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (editorOpenClose)->Unit (benchmark::kMillisecond)->MinTime (0.5);

int main (int argc, char** argv)
{
    // Created first and so destroyed last: JUCE's message manager must exist while processors and
    // editors do.
    juce::ScopedJuceInitialiser_GUI juce;
    registerProcessingBenchmarks();
    // Takes the library's own flags, such as a name filter, out of the command line, so it has to
    // come before the run.
    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    printPeer (collector);
    printRatios (collector);
    printMemory();
    benchmark::Shutdown();
    return 0;
}
