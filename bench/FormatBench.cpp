// The built CLAP's cost beside the built VST3's, each loaded as a host loads it (the VST3 through
// JUCE's hosting, the CLAP through our small CLAP host), saturating, stereo, 48 kHz, block 512,
// at each oversampling choice; runs interleaved three times and the medians compared.
#include "ClapHost.h"
#include "LoadPlugin.h"

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <random>

namespace
{
// Loads the two built plug-ins, gives them the same settings and the same noise, and times their
// processing of one block. Both benchmarks set parameters first, then prepare, then loop over a
// copy and a process call, so loading and setup stay outside the timing. The Collector keeps the
// median for each format and choice, and main prints them per frame with their ratio. Its keys are
// the registered name and the choice, such as "format/clap/2", and main builds the same strings to
// find them.
constexpr double rate = 48000.0;
constexpr int block = 512;
const char* const choiceNames[] = { "Off", "2x", "4x" };

// Each channel has its own seed, so left and right differ, while both formats ask for seeds 1 and
// 2 and so process identical samples.
std::vector<float> noise (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> v (block);
    for (auto& x : v)
        x = d (rng);
    return v;
}

void vst3 (benchmark::State& state)
{
    juce::String error;
    auto plugin = korvel::testing::loadBuiltPlugin ("VST3", juce::File (KORVEL_VST3_BUNDLE), error);
    // On a failed load the benchmark is marked as an error before its loop. The Collector skips
    // it, and the table shows -1 in its place.
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    // Parameters are found by the name they show, so a renamed one would silently keep its
    // default. Values here are normalised: choices 0, 1 and 2 become 0, 0.5 and 1.
    for (auto* p : plugin->getParameters())
    {
        if (p->getName (64) == "Input Gain")
            p->setValueNotifyingHost (5.0f / 7.0f); // 60
        if (p->getName (64) == "Oversampling")
            p->setValueNotifyingHost ((float) state.range (0) / 2.0f);
    }
    plugin->setRateAndBufferSizeDetails (rate, block);
    plugin->prepareToPlay (rate, block);
    const auto left = noise (1), right = noise (2);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Processing overwrites the buffer, so the noise is copied in again for each block; the
        // CLAP loop does the same work.
        buffer.copyFrom (0, 0, left.data(), block);
        buffer.copyFrom (1, 0, right.data(), block);
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    plugin->releaseResources();
}

void clap (benchmark::State& state)
{
    // The library is declared before the instance so that it is still loaded when the instance is
    // destroyed.
    const korvel::testing::ClapLibrary library (KORVEL_CLAP_FILE);
    korvel::testing::ClapInstance plugin (library);
    korvel::testing::EventList settings;
    // CLAP parameter events carry plain values rather than normalised ones, so the choice goes in
    // as 0, 1 or 2.
    settings.value (0, plugin.idOf ("Input Gain"), 6);
    settings.value (0, plugin.idOf ("Oversampling"), (double) state.range (0));
    // The settings are delivered before activation, without audio, so the timed blocks can run
    // with an empty event list and no parameter work.
    plugin.flush (settings);
    plugin.activate (rate, block);
    const auto left = noise (1), right = noise (2);
    std::vector<float> l (block), r (block);
    const korvel::testing::EventList none;
    for (auto _ : state)
    {
        std::copy (left.begin(), left.end(), l.begin());
        std::copy (right.begin(), right.end(), r.begin());
        plugin.process (l.data(), r.data(), block, none);
        benchmark::DoNotOptimize (l.data());
    }
    plugin.deactivate();
}

class Collector : public benchmark::ConsoleReporter
{
public:
    // Only medians are stored. The single runs still reach the console through the base class.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                const auto name = run.run_name.str();
                nanoseconds[name.substr (0, name.find ("/min_time"))] = run.GetAdjustedRealTime() * 1.0e9 / benchmark::GetTimeUnitMultiplier (run.time_unit);
            }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nanoseconds;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // For each choice the two formats are registered one after the other, to keep the runs being
    // compared close together in time.
    for (int choice = 0; choice < 3; ++choice)
        for (const auto& [name, function] : { std::pair { "format/vst3", &vst3 }, std::pair { "format/clap", &clap } })
            benchmark::RegisterBenchmark (name, function)->Arg (choice)->MinTime (0.2)->Repetitions (3)->ReportAggregatesOnly (false);
    Collector results;
    benchmark::RunSpecifiedBenchmarks (&results);

    std::cout << "\nthe CLAP against the VST3, each as a host loads it: stereo, 48 kHz, block 512, gain 60, ns per stereo frame, medians of 3:\n"
              << std::left << std::setw (6) << "os" << std::right << std::setw (9) << "VST3" << std::setw (9) << "CLAP" << std::setw (12)
              << "CLAP/VST3" << std::setw (9) << "target\n";
    for (int choice = 0; choice < 3; ++choice)
    {
        // Turns the time of one block into ns per frame, or gives -1 when the benchmark has no
        // stored median.
        const auto find = [&] (const std::string& name) {
            const auto it = results.nanoseconds.find (name + "/" + std::to_string (choice));
            return it == results.nanoseconds.end() ? -1.0 : it->second / block;
        };
        const auto v = find ("format/vst3"), c = find ("format/clap");
        // The ratio is replaced by -1 when the VST3 has no time to divide by. The target of 1.05
        // is printed for comparison and is not checked.
        std::cout << std::left << std::setw (6) << choiceNames[choice] << std::right << std::fixed << std::setprecision (2) << std::setw (9) << v
                  << std::setw (9) << c << std::setw (12) << (v > 0.0 ? c / v : -1.0) << std::setw (8) << 1.05 << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
