#pragma once

// The LV2 bundle's ports and processor, shared by the plug-in and its editor.
// tools/make_lv2_ttl.py writes the same ports into the bundle's Turtle;
// tests/artefacts/check_lv2_ttl.py holds the two to each other.

#include "HostCalls.h"
#include "KorvelParameters.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvel::lv2
{
inline constexpr std::uint32_t numParameters = parameters::count;

enum Port : std::uint32_t
{
    audioIn1,
    audioIn2,
    audioOut1,
    audioOut2,
    // The parameters, in real units, in the table's order (korvel::parameters::all).
    firstParameter,
    latency = firstParameter + numParameters,
    level, // the output's level, for the editor's LED
    freeWheeling,
    enabled,
    numPorts
};

inline constexpr bool isParameterPort (std::uint32_t port) { return port >= firstParameter && port < firstParameter + numParameters; }

// A port's value as its parameter's normalised value: LV2 reads a toggle above zero as on, JUCE's
// parameters from one half; everything else is limited to the range, and the parameter snaps it.
inline float normalisedFromPort (const parameters::Parameter& row, float portValue, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto value = row.kind == parameters::Kind::toggle ? (portValue > 0.0f ? 1.0f : 0.0f) : juce::jlimit (range.start, range.end, portValue);
    return parameter.convertTo0to1 (value);
}

// A processor that knows it runs as an LV2 (the editor then leaves the window to the host).
inline std::unique_ptr<KORVELAudioProcessor> createProcessor()
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<KORVELAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

using korvel::guarded;
using korvel::scaleFactorFromHost;

// The data of the host's feature with this URI, if it offers one.
inline const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}
} // namespace korvel::lv2
