#pragma once

#include "BypassDelay.h"
#include "HalfBandOversampler.h"
#include "PreampMath.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class KORVELAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    KORVELAudioProcessor();
    ~KORVELAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    // Forgets the filters' and oversamplers' memory, without allocating (a host may ask on its
    // audio thread).
    void reset() override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Reports the latency of the current oversampling choice (0, 49 or 59 samples).
    void updateLatency();
    // The latency of an oversampling choice (0 Off, 1 2x, 2 4x), in whole samples.
    int latencyFor (int oversamplingIndex) const noexcept;

    juce::AudioProcessorValueTreeState parameters;
    // Linear RMS of the last processed block, for the editor's LED.
    std::atomic<float> outputLevel { 0.0f };
    // dB added to the trim, the sum limited to the trim's range: a host's modulation, which
    // moves the sound but not the parameter (nor what is saved).
    std::atomic<float> trimModulation { 0.0f };

private:
    // Processes at most one prepared block's worth of samples.
    void processPiece (juce::AudioBuffer<float>& buffer);
    void bypass (juce::AudioBuffer<float>& buffer, int oversamplingIndex);
    void clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) const;
    korvel::HalfBandOversampler* oversamplerFor (int oversamplingIndex) const noexcept;

    std::array<double, 2> dcPrevInput {};
    std::array<double, 2> dcPrevOutput {};

    // JUCE's half-band filters for 2x and 4x, run by code of ours (HalfBandOversampler.h).
    std::unique_ptr<korvel::HalfBandOversampler> oversampler2x;
    std::unique_ptr<korvel::HalfBandOversampler> oversampler4x;

    // The parameters, looked up by ID once so the audio path does no string look-ups. The audio
    // reads their own values: a wrapper may set a value on the audio thread and tell the
    // parameter tree's listeners later, from its main thread.
    juce::AudioParameterFloat* const gainParameter;
    juce::AudioParameterFloat* const trimParameter;
    juce::AudioParameterBool* const phaseParameter;
    juce::AudioParameterBool* const powerParameter;
    juce::AudioParameterChoice* const oversamplingParameter;

    korvel::BypassDelay bypassDelay;
    korvel::BlockValuesCache blockValues;
    // The longest block prepared for: longer ones go through in pieces of this size.
    static constexpr int largestPreparedBlock = 8192;
    int preparedBlockSize = 0; // 0 until the first prepare
    bool prepareFailed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KORVELAudioProcessor)
};
