#pragma once

#include "ClickFocus.h"
#include "LedState.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

// A picture drawn once at the size and pixel density it is shown at, then only copied until its
// source, its variant (a frame, an angle), its size or its place changes: the window is repainted
// 30 times a second, and scaling or turning a picture costs far more than copying one.
class ReadyScaledPicture
{
public:
    // `paint` draws the picture into (0, 0, width, height) of the graphics it is given; `area`
    // is where it goes in `owner`, which `g` paints.
    template <typename Paint>
    void draw (juce::Graphics& g, const juce::Component& owner, juce::Rectangle<int> area, const juce::Image& source, float variant, Paint&& paint)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto place = inWindow (owner, area);

        if (source != drawnFrom || variant != drawnVariant || place != drawnAt || scale != drawnScale)
        {
            keep (render (place, scale, paint), source.getFormat() == juce::Image::RGB);
            drawnFrom = source;
            drawnVariant = variant;
            drawnAt = place;
            drawnScale = scale;
        }

        if (size.isEmpty())
            return;

        const auto toArea = juce::AffineTransform::scale ((float) area.getWidth() / (float) size.getWidth(), (float) area.getHeight() / (float) size.getHeight())
                                .translated ((float) area.getX(), (float) area.getY());
        for (const auto& piece : pieces)
            g.drawImageTransformed (piece.image, juce::AffineTransform::translation ((float) piece.at.x, (float) piece.at.y).followedBy (toArea));
    }

    // Where an area of a component lies in its window.
    static juce::Rectangle<int> inWindow (const juce::Component& owner, juce::Rectangle<int> area);

    // What `paint` draws at `place` in the window, at the given pixel density, cut out. It is
    // drawn there and not at the origin because JUCE's resampler rounds in window coordinates:
    // only so is the copy the same, pixel for pixel, as the picture drawn in place.
    template <typename Paint>
    static juce::Image render (juce::Rectangle<int> place, float scale, Paint&& paint)
    {
        const auto pixels = (place.toFloat() * scale).getSmallestIntegerContainer();
        if (pixels.isEmpty())
            return {};

        juce::Image canvas (juce::Image::ARGB, pixels.getRight(), pixels.getBottom(), true);
        {
            juce::Graphics cg (canvas);
            cg.addTransform (juce::AffineTransform::scale (scale));
            cg.setOrigin (place.getPosition());
            paint (cg, place.getWidth(), place.getHeight());
        }
        return canvas.getClippedImage (pixels).createCopy();
    }

private:
    // The picture in pieces: an opaque source comes out opaque but for a row or column at its
    // edges that the resampler fades. Its opaque core is kept without an alpha channel, which
    // makes copying it a plain copy of rows; the faded edges are kept apart.
    void keep (const juce::Image& picture, bool opaqueSource);

    struct Piece
    {
        juce::Image image;
        juce::Point<int> at;
    };

    std::vector<Piece> pieces;
    juce::Rectangle<int> size;
    juce::Image drawnFrom;
    float drawnVariant = 0.0f, drawnScale = 0.0f;
    juce::Rectangle<int> drawnAt;
};

// Draws a rotary slider as one square frame of a film strip stacked top to bottom;
// the frame count comes from the strip's proportions.
class FilmStripLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit FilmStripLookAndFeel (juce::Image strip);
    ~FilmStripLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    const juce::Image filmStrip;

private:
    ReadyScaledPicture frame;
};

// Draws a rotary slider by turning one picture of a knob about its centre.
class RotaryKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit RotaryKnobLookAndFeel (juce::Image knob);
    ~RotaryKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    const juce::Image knobImage;

private:
    ReadyScaledPicture turned;
};

// A text button that draws nothing but its label, so only the words sit on the panel.
class OsTextButton : public juce::TextButton
{
public:
    OsTextButton() = default;
    ~OsTextButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // What a screen reader reads after the button's title: the choice it stands at.
    std::function<juce::String()> valueText;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// The level LED: one frame of a four-frame strip (unlit, green, orange, red).
class SignalMeterComponent : public juce::Component
{
public:
    ~SignalMeterComponent() override;
    void paint (juce::Graphics& g) override;

    juce::Image ledStrip;
    int ledState = 0;

private:
    ReadyScaledPicture frame;
};

// A knob's value after a change from the keyboard, shown for a moment as a drag shows it: JUCE's
// slider offers its own bubble to the mouse alone. Drawn by the knob's look and feel, like that one.
class KeyboardValueBubble : public juce::BubbleComponent,
                            private juce::Timer
{
public:
    KeyboardValueBubble();
    ~KeyboardValueBubble() override;
    void show (juce::Slider& knob);
    const juce::String& getText() const { return text; }
    void paintContent (juce::Graphics& g, int w, int h) override;
    void getContentSize (int& w, int& h) override;

private:
    void timerCallback() override;
    juce::String text;
    juce::Font font;
};

class KORVELAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    // The panel's size at scale 1, whose proportions it keeps at every size.
    static constexpr int baseWidth = 1392, baseHeight = 245;

    explicit KORVELAudioProcessorEditor (KORVELAudioProcessor& processor);
    ~KORVELAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // The OS button's caption and colour for the oversampling choice.
    void showOversamplingChoice();

    // Arrow keys step a focused knob (PageUp and PageDown by 1 dB on the trim, one position on
    // the gain; Home and End to its ends), space and return press a focused button, Tab on the
    // panel itself enters the controls. What a click does to the keyboard is ClickFocus's.
    struct Keyboard : juce::KeyListener
    {
        explicit Keyboard (KORVELAudioProcessorEditor& e) : editor (e) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component* control) override;
        KORVELAudioProcessorEditor& editor;
    };

    // True in a window of the plug-in's own (the Standalone, or no wrapper at all), where a
    // click may take the keyboard focus; false inside a host's window.
    bool ownsItsWindow() const;

    // A button's two pictures, and where in the window and at which pixel density they were
    // last made ready to show. Not a ReadyScaledPicture: JUCE's ImageButton paints its own
    // images, so the button is handed finished ones instead of being drawn through draw();
    // the rendering (ReadyScaledPicture::render) and the key (place and density) are the same.
    struct ButtonPictures
    {
        juce::Image off, on;
        juce::Rectangle<int> madeFor;
        float madeAtScale = 0.0f;
    };

    void readyScaleButton (juce::ImageButton& button, ButtonPictures& pictures, float scale);

    KORVELAudioProcessor& processorRef;
    Keyboard keyboard { *this };
    ReadyScaledPicture panelPicture;
    ButtonPictures phasePictures, powerPictures;

    juce::Slider gainSlider;
    juce::Slider trimSlider;
    std::unique_ptr<FilmStripLookAndFeel> gainLookAndFeel;
    std::unique_ptr<RotaryKnobLookAndFeel> trimLookAndFeel;
    juce::ImageButton phaseButton;
    juce::ImageButton powerButton;
    SignalMeterComponent signalMeter;
    OsTextButton osButton;
    KeyboardValueBubble keyboardBubble;
    std::optional<korvel::ClickFocus> clickFocus; // made once the controls are in place
    std::unique_ptr<SliderAttachment> gainAttachment;
    std::unique_ptr<SliderAttachment> trimAttachment;
    std::unique_ptr<ButtonAttachment> phaseAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KORVELAudioProcessorEditor)
};
