#include "PluginEditor.h"

#include "BinaryData.h"
#include "KorvelParameters.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
namespace table = korvel::parameters;

constexpr auto baseWidth = KORVELAudioProcessorEditor::baseWidth;
constexpr auto baseHeight = KORVELAudioProcessorEditor::baseHeight;
constexpr int refreshPeriodMs = 33;

juce::Image embedded (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

const juce::Colour osOffColour = juce::Colours::grey.withAlpha ((juce::uint8) 0x99);

juce::Font osCaptionFont()
{
    // JUCE's fallback for a missing face drops the style, so where there is no Helvetica
    // (Linux) the platform's own sans-serif is asked for in bold instead.
    static const auto hasHelvetica = juce::Font::findAllTypefaceNames().contains ("Helvetica");
    return { hasHelvetica ? juce::String ("Helvetica") : juce::Font::getDefaultSansSerifFontName(), "Bold", 14.0f };
}
} // namespace

//==============================================================================
juce::Rectangle<int> ReadyScaledPicture::inWindow (const juce::Component& owner, juce::Rectangle<int> area)
{
    const auto* window = owner.getTopLevelComponent();
    return area.withPosition (window->getLocalPoint (&owner, area.getPosition()));
}

void ReadyScaledPicture::keep (const juce::Image& picture, bool opaqueSource)
{
    pieces.clear();
    size = picture.getBounds();
    if (! picture.isValid())
        return;

    // The faded lines go, the most faded first, until every edge of what is left is opaque.
    auto core = size;
    if (opaqueSource)
    {
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
        const auto faded = [&pixels] (juce::Rectangle<int> line) {
            int count = 0;
            for (int y = line.getY(); y < line.getBottom(); ++y)
                for (int x = line.getX(); x < line.getRight(); ++x)
                    count += pixels.getPixelColour (x, y).getAlpha() != 0xff ? 1 : 0;
            return count;
        };

        while (! core.isEmpty())
        {
            const int counts[] = { faded (core.withHeight (1)), faded (core.withTop (core.getBottom() - 1)),
                                   faded (core.withWidth (1)), faded (core.withLeft (core.getRight() - 1)) };
            const auto most = std::max_element (std::begin (counts), std::end (counts));
            if (*most == 0)
                break;
            const auto edge = most - std::begin (counts);
            if (edge == 0)
                core.removeFromTop (1);
            else if (edge == 1)
                core.removeFromBottom (1);
            else if (edge == 2)
                core.removeFromLeft (1);
            else
                core.removeFromRight (1);
        }
    }

    if (! opaqueSource || core.isEmpty())
    {
        pieces.push_back ({ picture, {} });
        return;
    }

    pieces.push_back ({ picture.getClippedImage (core).convertedToFormat (juce::Image::RGB), core.getPosition() });

    const juce::Rectangle<int> edges[] = { size.withBottom (core.getY()), size.withTop (core.getBottom()),
                                           core.withX (0).withWidth (core.getX()), core.withLeft (core.getRight()).withRight (size.getRight()) };
    for (const auto& edge : edges)
        if (! edge.isEmpty())
            pieces.push_back ({ picture.getClippedImage (edge).createCopy(), edge.getPosition() });
}

//==============================================================================
FilmStripLookAndFeel::FilmStripLookAndFeel (juce::Image strip)
    : filmStrip (std::move (strip))
{
}

FilmStripLookAndFeel::~FilmStripLookAndFeel() = default;

void FilmStripLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float, float, juce::Slider& slider)
{
    if (! filmStrip.isValid())
        return;

    const auto frameSide = filmStrip.getWidth();
    const auto frameCount = filmStrip.getHeight() / frameSide;
    // Truncated, not rounded: each frame covers the positions up to the next one.
    const auto frameIndex = (int) ((float) (frameCount - 1) * sliderPos);

    frame.draw (g, slider, { x, y, width, height }, filmStrip, (float) frameIndex, [&] (juce::Graphics& fg, int w, int h) {
        fg.drawImage (filmStrip, 0, 0, w, h, 0, frameIndex * frameSide, frameSide, frameSide, false);
    });
}

//==============================================================================
RotaryKnobLookAndFeel::RotaryKnobLookAndFeel (juce::Image knob)
    : knobImage (std::move (knob))
{
}

RotaryKnobLookAndFeel::~RotaryKnobLookAndFeel() = default;

void RotaryKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    if (! knobImage.isValid())
        return;

    if (g.isClipEmpty())
        return;

    const auto angle = (rotaryEndAngle - rotaryStartAngle) * sliderPos + rotaryStartAngle;
    turned.draw (g, slider, { x, y, width, height }, knobImage, angle, [&] (juce::Graphics& kg, int w, int h) {
        const auto transform = juce::AffineTransform::translation (-0.5f * (float) knobImage.getWidth(), -0.5f * (float) knobImage.getHeight())
                                   .scaled ((float) w / (float) knobImage.getWidth())
                                   .rotated (angle)
                                   .translated (0.5f * (float) w, 0.5f * (float) h);
        kg.drawImageTransformed (knobImage, transform, false);
    });
}

//==============================================================================
OsTextButton::~OsTextButton() = default;

void OsTextButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    g.setColour (findColour (juce::TextButton::textColourOffId));
    g.setFont (osCaptionFont());
    // A press shows only as the label moving down one pixel.
    const auto shift = shouldDrawButtonAsDown ? 1 : 0;
    g.drawText (getButtonText(), juce::Rectangle<int> (0, shift, getWidth(), getHeight()), juce::Justification::centred, true);
}

std::unique_ptr<juce::AccessibilityHandler> OsTextButton::createAccessibilityHandler()
{
    struct Choice : juce::AccessibilityTextValueInterface
    {
        explicit Choice (OsTextButton& b) : button (b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.valueText != nullptr ? button.valueText() : juce::String(); }
        void setValueAsString (const juce::String&) override {}
        OsTextButton& button;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::button,
                                                         juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { triggerClick(); }),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<Choice> (*this) });
}

//==============================================================================
SignalMeterComponent::~SignalMeterComponent() = default;

void SignalMeterComponent::paint (juce::Graphics& g)
{
    if (! ledStrip.isValid())
        return;

    const auto frameHeight = ledStrip.getHeight() / 4;
    frame.draw (g, *this, getLocalBounds(), ledStrip, (float) ledState, [&] (juce::Graphics& fg, int w, int h) {
        fg.drawImage (ledStrip, 0, 0, w, h, 0, frameHeight * ledState, ledStrip.getWidth(), frameHeight, false);
    });
}

//==============================================================================
KeyboardValueBubble::KeyboardValueBubble()
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
}

KeyboardValueBubble::~KeyboardValueBubble()
{
    setLookAndFeel (nullptr);
}

void KeyboardValueBubble::show (juce::Slider& knob)
{
    // With the mouse on the knob, its own bubble is up and follows the value.
    if (knob.getCurrentPopupDisplay() != nullptr)
        return;

    auto& look = knob.getLookAndFeel();
    setLookAndFeel (&look);
    font = look.getSliderPopupFont (knob);
    setAllowedPlacement (look.getSliderPopupPlacement (knob));
    text = knob.getTextFromValue (knob.getValue());
    setVisible (true);
    setPosition (&knob);
    repaint();
    startTimer (1000);
}

void KeyboardValueBubble::paintContent (juce::Graphics& g, int w, int h)
{
    g.setFont (font);
    g.setColour (findColour (juce::TooltipWindow::textColourId, true));
    g.drawFittedText (text, juce::Rectangle<int> (w, h), juce::Justification::centred, 1);
}

void KeyboardValueBubble::getContentSize (int& w, int& h)
{
    w = font.getStringWidth (text) + 18;
    h = (int) (font.getHeight() * 1.6f);
}

void KeyboardValueBubble::timerCallback()
{
    stopTimer();
    setVisible (false);
}

//==============================================================================
KORVELAudioProcessorEditor::KORVELAudioProcessorEditor (KORVELAudioProcessor& p)
    : AudioProcessorEditor (&p),
      processorRef (p)
{
    const auto setUpKnob = [this] (juce::Slider& knob, juce::LookAndFeel& look) {
        knob.setLookAndFeel (&look);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // A bubble with the value while the knob is dragged or the mouse rests on it, kept
        // inside the editor so that the window's edges never cut it.
        knob.setPopupDisplayEnabled (true, true, this, -1);
        addAndMakeVisible (knob);
    };

    gainLookAndFeel = std::make_unique<FilmStripLookAndFeel> (embedded (BinaryData::GainKnobStrip_png, BinaryData::GainKnobStrip_pngSize));
    setUpKnob (gainSlider, *gainLookAndFeel);
    trimLookAndFeel = std::make_unique<RotaryKnobLookAndFeel> (embedded (BinaryData::TrimKnobImage_png, BinaryData::TrimKnobImage_pngSize));
    setUpKnob (trimSlider, *trimLookAndFeel);

    // Lit while pressed and while on; no hover effect; the whole square takes the mouse.
    const auto setUpButton = [this] (juce::ImageButton& button, const juce::Image& off, const juce::Image& on) {
        const auto clear = juce::Colours::transparentBlack;
        button.setImages (false, true, true, off, 1.0f, clear, off, 1.0f, clear, on, 1.0f, clear, 0.0f);
        button.setClickingTogglesState (true);
        addAndMakeVisible (button);
    };

    phasePictures.off = embedded (BinaryData::PhaseButtonOff_png, BinaryData::PhaseButtonOff_pngSize);
    phasePictures.on = embedded (BinaryData::PhaseButtonOn_png, BinaryData::PhaseButtonOn_pngSize);
    setUpButton (phaseButton, phasePictures.off, phasePictures.on);
    powerPictures.off = embedded (BinaryData::PowerButtonOff_png, BinaryData::PowerButtonOff_pngSize);
    powerPictures.on = embedded (BinaryData::PowerButtonOn_png, BinaryData::PowerButtonOn_pngSize);
    setUpButton (powerButton, powerPictures.off, powerPictures.on);

    signalMeter.ledStrip = embedded (BinaryData::MeterLedStrip_png, BinaryData::MeterLedStrip_pngSize);
    addAndMakeVisible (signalMeter);

    // A change of the choice shows in the caption at the next tick.
    osButton.setColour (juce::TextButton::textColourOffId, osOffColour);
    osButton.onClick = [this] {
        auto* choice = processorRef.parameters.getParameter (table::oversampling.id);
        const auto current = (int) processorRef.parameters.getRawParameterValue (table::oversampling.id)->load();
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) ((current + 1) % 3)));
    };
    addAndMakeVisible (osButton);
    addChildComponent (keyboardBubble);

    auto& tree = processorRef.parameters;
    gainAttachment = std::make_unique<SliderAttachment> (tree, table::gain.id, gainSlider);
    trimAttachment = std::make_unique<SliderAttachment> (tree, table::trim.id, trimSlider);
    phaseAttachment = std::make_unique<ButtonAttachment> (tree, table::phase.id, phaseButton);
    powerAttachment = std::make_unique<ButtonAttachment> (tree, table::power.id, powerButton);

    // What the bubble and a screen reader say: the parameter's own text with its unit, and the
    // gain's lowest position by what it does.
    trimSlider.setTextValueSuffix (" dB");
    gainSlider.textFromValueFunction = [this, text = gainSlider.textFromValueFunction] (double value) {
        return value <= gainSlider.getMinimum() ? juce::String ("Off") : text (value);
    };
    osButton.valueText = [choice = tree.getParameter (table::oversampling.id)] { return choice->getCurrentValueAsText(); };

    // Tab visits the controls in panel order, starting from the panel itself, which a click
    // focuses without showing a ring (and a host keeps the keys the panel does not use).
    const std::pair<juce::Component*, const char*> controls[] = {
        { &gainSlider, table::gain.id }, { &phaseButton, table::phase.id }, { &trimSlider, table::trim.id }, { &powerButton, table::power.id }, { &osButton, table::oversampling.id }
    };
    int order = 0;
    for (const auto& [control, id] : controls)
    {
        control->setTitle (tree.getParameter (id)->getName (64));
        control->setWantsKeyboardFocus (true);
        control->setExplicitFocusOrder (++order);
        control->setHasFocusOutline (true);
        control->addKeyListener (&keyboard);
    }
    setWantsKeyboardFocus (true);
    addKeyListener (&keyboard);
    clickFocus.emplace (*this, ownsItsWindow());

    setResizable (true, true);
    setResizeLimits (600, 105, 2088, 367);
    getConstrainer()->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    setSize (baseWidth, baseHeight);
    // The caption is in the first paint: some windows (Windows' under wine) show no other.
    showOversamplingChoice();
    startTimer (refreshPeriodMs);
}

KORVELAudioProcessorEditor::~KORVELAudioProcessorEditor()
{
    stopTimer();
    // The looks die before the sliders that use them.
    gainSlider.setLookAndFeel (nullptr);
    trimSlider.setLookAndFeel (nullptr);
}

void KORVELAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto panel = embedded (BinaryData::PanelBackground_png, BinaryData::PanelBackground_pngSize);

    if (panel.isValid())
        panelPicture.draw (g, *this, getLocalBounds(), panel, 0.0f, [&panel] (juce::Graphics& pg, int w, int h) {
            pg.drawImage (panel, juce::Rectangle<int> (w, h).toFloat(), juce::RectanglePlacement::stretchToFit);
        });

    // The buttons are painted next; only here is the pixel density they are shown at known.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    readyScaleButton (phaseButton, phasePictures, scale);
    readyScaleButton (powerButton, powerPictures, scale);
}

void KORVELAudioProcessorEditor::readyScaleButton (juce::ImageButton& button, ButtonPictures& pictures, float scale)
{
    const auto size = button.getLocalBounds();
    const auto place = ReadyScaledPicture::inWindow (button, size);
    if (size.isEmpty() || (place == pictures.madeFor && scale == pictures.madeAtScale))
        return;

    // Each picture as the image button draws it: fitted into its rectangle with its proportions
    // kept and centred. The button then draws the result without scaling.
    const auto fitted = [size, scale, place] (const juce::Image& picture) {
        if (! picture.isValid())
            return picture;

        auto w = size.getWidth();
        auto h = size.getHeight();
        const auto pictureRatio = (float) picture.getHeight() / (float) picture.getWidth();
        if (pictureRatio > (float) h / (float) w)
            w = juce::roundToInt ((float) h / pictureRatio);
        else
            h = juce::roundToInt ((float) w * pictureRatio);
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                   .getTransformToFit (picture.getBounds().toFloat(), juce::Rectangle<int> ((size.getWidth() - w) / 2, (size.getHeight() - h) / 2, w, h).toFloat());

        return ReadyScaledPicture::render (place, scale, [&] (juce::Graphics& g, int, int) { g.drawImageTransformed (picture, transform); });
    };

    const auto off = fitted (pictures.off);
    const auto on = fitted (pictures.on);
    const auto clear = juce::Colours::transparentBlack;
    button.setImages (false, true, true, off, 1.0f, clear, off, 1.0f, clear, on, 1.0f, clear, 0.0f);
    pictures.madeFor = place;
    pictures.madeAtScale = scale;
}

bool KORVELAudioProcessorEditor::ownsItsWindow() const
{
    const auto wrapper = processorRef.wrapperType;
    return wrapper == juce::AudioProcessor::wrapperType_Standalone || wrapper == juce::AudioProcessor::wrapperType_Undefined;
}

bool KORVELAudioProcessorEditor::Keyboard::keyPressed (const juce::KeyPress& key, juce::Component* control)
{
    // From the panel itself Tab enters the controls, even where the panel is the window and so
    // has no siblings for JUCE to move on to.
    if (control == &editor)
    {
        // Keys a focused control leaves unused come here too: JUCE's own Tab moves on from those.
        if (! key.isKeyCode (juce::KeyPress::tabKey) || ! editor.hasKeyboardFocus (false))
            return false;
        auto& first = key.getModifiers().isShiftDown() ? static_cast<juce::Component&> (editor.osButton) : editor.gainSlider;
        first.grabKeyboardFocus();
        return true;
    }

    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (auto* knob = dynamic_cast<juce::Slider*> (control))
    {
        const auto value = knob->getValue();
        const auto page = knob == &editor.trimSlider ? 1.0 : knob->getInterval();
        const auto target = [&]() -> std::optional<double> {
            if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
                return value + knob->getInterval();
            if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
                return value - knob->getInterval();
            if (key.isKeyCode (juce::KeyPress::pageUpKey))
                return value + page;
            if (key.isKeyCode (juce::KeyPress::pageDownKey))
                return value - page;
            if (key.isKeyCode (juce::KeyPress::homeKey))
                return knob->getMinimum();
            if (key.isKeyCode (juce::KeyPress::endKey))
                return knob->getMaximum();
            return std::nullopt;
        }();
        if (! target.has_value())
            return false;

        // At an end there is nothing to change, and no gesture to tell the host about.
        const auto next = std::clamp (*target, knob->getMinimum(), knob->getMaximum());
        if (next == value)
            return true;

        {
            // The attachment turns the drag notifications into the gesture around the change,
            // as for a drag.
            const juce::Slider::ScopedDragNotification gesture (*knob);
            knob->setValue (next, juce::sendNotificationSync);
        }
        editor.keyboardBubble.show (*knob);
        return true;
    }

    if (! key.isKeyCode (juce::KeyPress::spaceKey) && ! key.isKeyCode (juce::KeyPress::returnKey))
        return false;

    if (control == &editor.osButton)
    {
        // The click itself tells the host of no gesture; a key press does, like every other key.
        auto* choice = editor.processorRef.parameters.getParameter (table::oversampling.id);
        choice->beginChangeGesture();
        editor.osButton.onClick();
        choice->endChangeGesture();
        return true;
    }

    if (auto* button = dynamic_cast<juce::Button*> (control))
    {
        // At once, not posted as triggerClick does: the host hears of the change with the key,
        // and a second key before the message loop runs cannot be lost or reordered.
        button->setToggleState (! button->getToggleState(), juce::sendNotificationSync);
        return true;
    }

    return false;
}

void KORVELAudioProcessorEditor::resized()
{
    // Every rectangle is a fixed fraction of the base size, truncated.
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto place = [width, height] (juce::Component& c, int x, int y, int w, int h) {
        const auto across = [width] (int n) { return (int) ((float) n / (float) baseWidth * width); };
        const auto down = [height] (int n) { return (int) ((float) n / (float) baseHeight * height); };
        c.setBounds (across (x), down (y), across (w), down (h));
    };

    place (gainSlider, 195, 52, 142, 142);
    place (trimSlider, 550, 85, 81, 81);
    place (phaseButton, 372, 52, 142, 142);
    place (powerButton, 1130, 52, 142, 142);
    place (signalMeter, 619, 48, 75, 75);
    place (osButton, 1275, 105, 100, 30);
}

void KORVELAudioProcessorEditor::timerCallback()
{
    const auto state = korvel::ledStateFor (processorRef.outputLevel.load());

    if (state != signalMeter.ledState)
    {
        signalMeter.ledState = state;
        signalMeter.repaint();
    }

    showOversamplingChoice();
    repaint();
}

void KORVELAudioProcessorEditor::showOversamplingChoice()
{
    static const char* const captions[] = { "OS: Off", "OS: 2x", "OS: 4x" };
    const auto choice = (int) processorRef.parameters.getRawParameterValue (table::oversampling.id)->load();

    if (choice >= 0 && choice <= 2)
    {
        osButton.setButtonText (captions[choice]);
        osButton.setColour (juce::TextButton::textColourOffId, choice == 0 ? osOffColour : juce::Colours::orange);
    }
}
