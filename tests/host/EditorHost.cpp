// korvel-editor-host: opens the editor in a real window, as a host would, while a background
// thread plays audio through the processor. It reports on standard output whatever a user
// would see change, so that scripts can click the window and check the result.
//
//   korvel-editor-host [--width W] [--height H] [--level RMS] [--seconds S] [--cycles N]
//
//   --width/--height  window size (the editor holds it to its limits and aspect ratio)
//   --level           RMS of the sine played through the processor (lights the LED)
//   --seconds         quit after this long (default: run until killed)
//   --cycles          close and reopen the editor this many times, one per tick, then quit
//
//   korvel-editor-host --snapshot FILE [--width W] [--height H] [--ID VALUE]...
//       (VALUE in the parameter's real units: --gain 60 --trim -6 --oversampling 2)
//
//   draws a new editor with those values (real units) after its first tick into FILE (PNG),
//   without a window: the pictures the editor tests compare with (tests/fixtures/), and what
//   the LV2's editor must show in a host for the same values.
#include "KorvelParameters.h"
#include "PluginEditor.h"
#include "WindowManagerAtoms.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// Plays a 1 kHz sine through the processor in 512-sample blocks, about as fast as real time.
class AudioThread
{
public:
    AudioThread (KORVELAudioProcessor& p, float rms)
        : processor (p),
          amplitude (rms * std::sqrt (2.0f))
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (running)
        {
            for (int i = 0; i < 512; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, amplitude * (float) std::sin (phase));

            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    KORVELAudioProcessor& processor;
    const float amplitude;
    std::atomic<bool> running { true };
    std::thread thread;
};

class EditorHost : private juce::Timer
{
public:
    explicit EditorHost (const juce::StringArray& args)
    {
        const auto option = [&] (const char* name, double fallback) {
            const auto i = args.indexOf (name);
            return i >= 0 && i + 1 < args.size() ? args[i + 1].getDoubleValue() : fallback;
        };

        width = (int) option ("--width", 1392);
        height = (int) option ("--height", 245);
        cyclesLeft = (int) option ("--cycles", 0);
        const auto seconds = option ("--seconds", 0);
        quitAt = seconds > 0 ? juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0 : 0.0;

        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        audio = std::make_unique<AudioThread> (processor, (float) option ("--level", 0.0));

        openEditor();
        say ("ready " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()));
        startTimer (50);
    }

    ~EditorHost() override
    {
        stopTimer();
        editor.reset();
        audio.reset();
    }

private:
    static void quit() { juce::MessageManager::getInstance()->stopDispatchLoop(); }

    static void say (const juce::String& line)
    {
        std::cout << line << std::endl;
    }

    void openEditor()
    {
        editor.reset (processor.createEditor());
        editor->setSize (width, height);
        editor->addToDesktop (0);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
    }

    // Reports each value the first time and whenever it changes.
    void report (const juce::String& name, const juce::String& value)
    {
        auto& last = reported[name];
        if (last != value)
        {
            last = value;
            say (name + " " + value);
        }
    }

    void timerCallback() override
    {
        if (cyclesLeft > 0)
        {
            editor.reset();
            openEditor();
            if (--cyclesLeft == 0)
            {
                say ("cycles done");
                quit();
            }
            return;
        }

        for (const auto* row : korvel::parameters::all)
            report (row->id, juce::String (processor.parameters.getRawParameterValue (row->id)->load()));

        report ("latency", juce::String (processor.getLatencySamples()));

        // By type, not by place: a focus ring is a child of the editor too while a control has
        // the focus, and a value bubble while a knob is dragged.
        for (auto* child : editor->getChildren())
        {
            if (auto* os = dynamic_cast<OsTextButton*> (child))
                report ("caption", os->getButtonText());
            if (auto* meter = dynamic_cast<SignalMeterComponent*> (child))
                report ("led", juce::String (meter->ledState));
        }
        report ("focus", focusName());

        if (quitAt > 0.0 && juce::Time::getMillisecondCounterHiRes() > quitAt)
            quit();
    }

    // What has the keyboard focus: a control by its title, the panel, or nothing.
    juce::String focusName() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr)
            return "none";
        if (focused == editor.get())
            return "panel";
        return focused->getTitle().isNotEmpty() ? focused->getTitle() : "other";
    }

    KORVELAudioProcessor processor;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::map<juce::String, juce::String> reported;
    int width = 1392, height = 245, cyclesLeft = 0;
    double quitAt = 0.0;
};
} // namespace

int snapshot (const juce::StringArray& args)
{
    const auto value = [&] (const char* name) { return args[args.indexOf (name) + 1]; };
    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    for (const auto* row : korvel::parameters::all)
    {
        const auto option = juce::String ("--") + row->id;
        if (! args.contains (option))
            continue;
        auto* p = processor.parameters.getParameter (row->id);
        p->setValueNotifyingHost (p->convertTo0to1 (value (option.toRawUTF8()).getFloatValue()));
    }
    editor->setSize (args.contains ("--width") ? value ("--width").getIntValue() : 1392,
                     args.contains ("--height") ? value ("--height").getIntValue() : 245);
    dynamic_cast<juce::Timer&> (*editor).timerCallback();
    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (value ("--snapshot")));
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out) ? 0 : 1;
}

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.contains ("--snapshot"))
    {
        juce::ScopedJuceInitialiser_GUI gui;
        return snapshot (args);
    }

    korvel::makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;

    {
        EditorHost host (args);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
