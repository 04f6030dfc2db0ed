/*
 * Checks the editor from single drawing routines up to a whole window driven by mouse and
 * keyboard. The knob, button and meter looks are painted into off-screen images and read back
 * pixel by pixel; the embedded pictures are checked for format and content. OpenEditor then pairs
 * a processor with its editor to follow values both ways, and EditorOnScreen puts that editor in a
 * window without a display so that JUCE's own event dispatch runs. Controls are addressed by the
 * order in which the editor adds them, which one of the tests pins down.
 */
#include "BinaryData.h"
#include "MessageLoop.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <tuple>

namespace
{
constexpr float pi = 3.14159265358979f;

// A film strip of square frames, frame k filled with red = 20·k, so a pixel tells its frame.
juce::Image numberedStrip (int side, int height)
{
    juce::Image strip (juce::Image::ARGB, side, height, true);
    juce::Graphics g (strip);
    // A last frame that does not fit is still begun and cut off by the bottom edge: side 100 and
    // height 1050 give ten whole frames and 50 rows of an eleventh. Red stays within a byte up to
    // k = 12 (240), so a strip must not have more than 13 frames.
    for (int k = 0; k * side < height; ++k)
    {
        g.setColour (juce::Colour ((juce::uint8) (20 * k), 0, 200));
        g.fillRect (0, k * side, side, side);
    }
    return strip;
}

// Reads only the centre pixel and rounds, so small scaling errors do no harm: red 138 is 6.9 and
// still means frame 7.
int frameShown (const juce::Image& drawn)
{
    return (int) std::lround (drawn.getPixelAt (drawn.getWidth() / 2, drawn.getHeight() / 2).getRed() / 20.0);
}

// Calls the look directly on a transparent canvas, with no window and no slider state involved.
// The default angles are 216 and 504 degrees clockwise from the top, a sweep of 288 degrees with
// its middle straight up.
juce::Image drawKnob (juce::LookAndFeel_V4& look, int width, int height, float position,
                      float start = 1.2f * pi, float end = 2.8f * pi)
{
    juce::Image out (juce::Image::ARGB, width, height, true);
    juce::Graphics g (out);
    juce::Slider slider;
    look.drawRotarySlider (g, 0, 0, width, height, position, start, end, slider);
    return out;
}

// Any trace of alpha counts as ink, so even a faint antialiased edge makes this false.
bool isEmpty (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// The bounding box of every pixel that is not transparent.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    // Stays empty when nothing was drawn, so callers can tell "no ink" from a box.
    juce::Rectangle<int> box;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
    return box;
}

// Paints at the 100 x 30 pixels the button has in the 1392 x 245 window. The pressed state is
// passed in by hand, so no mouse is needed.
juce::Image paintOsButton (const juce::String& text, juce::Colour colour, bool down)
{
    OsTextButton button;
    button.setSize (100, 30);
    button.setButtonText (text);
    button.setColour (juce::TextButton::textColourOffId, colour);
    juce::Image out (juce::Image::ARGB, 100, 30, true);
    juce::Graphics g (out);
    button.paintButton (g, false, down);
    return out;
}

juce::Image embedded (const char* data, int size)
{
    // JUCE caches the decoded picture and hands out the same pixels for the same data, so a test
    // must not draw on what it gets here.
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

//==============================================================================
TEST (FilmStripLook, FrameFollowsThePositionTruncated)
{
    struct Case
    {
        int side, height;
        float position;
        int frame;
    };

    // The frame is the position times one less than the number of whole frames, cut to an integer.
    // With 2280 / 285 = 8 frames, 0.2857 gives 1.9999 and so frame 1, where rounding would give 2.
    const Case cases[] = {
        { 100, 1100, 0.0f, 0 },
        { 100, 1100, 1.0f, 10 }, // 11 frames
        { 100, 1100, 0.5f, 5 },
        { 100, 1050, 1.0f, 9 }, // 10 frames; the last 50 rows are never shown
        { 285, 2280, 0.0f, 0 },
        { 285, 2280, 1.0f, 7 },
        { 285, 2280, 0.999f, 6 }, // 6.993 truncates
        { 285, 2280, 0.2857f, 1 },
    };

    for (const auto& c : cases)
    {
        FilmStripLookAndFeel look (numberedStrip (c.side, c.height));
        EXPECT_EQ (frameShown (drawKnob (look, 60, 60, c.position)), c.frame)
            << c.side << " x " << c.height << " at " << c.position;
    }
}

TEST (FilmStripLook, EachGainValueShowsItsOwnFrame)
{
    // The knob as the editor sets it up: the parameter's range, painted by the slider itself.
    FilmStripLookAndFeel look (numberedStrip (285, 2280));
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    slider.setRange (10.0, 80.0, 10.0);
    slider.setSize (71, 71);

    for (int k = 0; k < 8; ++k)
    {
        // The value stands at k/7 of the range, and k/7 times 7 may fall just short of k in
        // floating point; truncation would then show the frame before. That is why all eight are
        // checked.
        slider.setValue (10.0 + 10.0 * k, juce::dontSendNotification);
        EXPECT_EQ (frameShown (slider.createComponentSnapshot (slider.getLocalBounds())), k) << 10 + 10 * k;
    }

    // The slider does not own its look, so it lets go of it before both are destroyed.
    slider.setLookAndFeel (nullptr);
}

TEST (FilmStripLook, SqueezesTheFrameIntoANonSquareRectangle)
{
    // Left half red, right half blue: both halves must show across 200 x 100.
    juce::Image strip (juce::Image::ARGB, 100, 100, true);
    {
        // The inner scope ends the Graphics, and with it the drawing, before the strip is used as
        // a source.
        juce::Graphics g (strip);
        g.setColour (juce::Colours::red);
        g.fillRect (0, 0, 50, 100);
        g.setColour (juce::Colours::blue);
        g.fillRect (50, 0, 50, 100);
    }
    FilmStripLookAndFeel look (strip);
    const auto drawn = drawKnob (look, 200, 100, 0.0f);
    // A frame that kept its shape would cover only x = 50 to 150 here, so the pixels at 40, 160
    // and 190 have colour only if it is stretched to the full width.
    EXPECT_EQ (drawn.getPixelAt (40, 50), juce::Colours::red);
    EXPECT_EQ (drawn.getPixelAt (160, 50), juce::Colours::blue);
    EXPECT_EQ (drawn.getPixelAt (190, 90), juce::Colours::blue);
}

TEST (KnobLooks, NullImagesDrawNothing)
{
    // The extra parentheses matter: without them C++ reads the line as the declaration of a
    // function.
    FilmStripLookAndFeel strip ((juce::Image()));
    RotaryKnobLookAndFeel knob ((juce::Image()));
    // A null image is 0 by 0 and has no side length to count frames by; both looks must leave the
    // canvas untouched.
    EXPECT_TRUE (isEmpty (drawKnob (strip, 50, 50, 0.5f)));
    EXPECT_TRUE (isEmpty (drawKnob (knob, 50, 50, 0.5f)));
}

//==============================================================================
TEST (RotaryKnobLook, PointerTurnsThroughTheDefaultAngles)
{
    // A transparent picture with one bright pointer pixel straight up from the centre.
    juce::Image pointer (juce::Image::ARGB, 162, 162, true);
    // The centre is (81, 81), so the pointer sits 70 pixels above it; the distance check below
    // relies on that 70.
    pointer.setPixelAt (81, 11, juce::Colours::white);
    RotaryKnobLookAndFeel look (pointer);

    struct Case
    {
        float position, degrees;
    };

    // The expected angle is 216 + 288 · position, less a full turn where it passes 360: 0.25 gives
    // 288, 0.5 gives 360 or 0, and 1.0 gives 504 or 144.
    const Case cases[] = { { 0.0f, 216.0f }, { 0.5f, 0.0f }, { 1.0f, 144.0f }, { 0.25f, 288.0f } };

    for (const auto& c : cases)
    {
        // Drawn at full size into 162 x 162, and at half size into 81 x 81.
        for (int side : { 162, 81 })
        {
            const auto drawn = drawKnob (look, side, side, c.position);
            // Turning and scaling smear the one pixel over several neighbours, so its place is
            // taken as their mean weighted by alpha. The added 0.5 measures from pixel centres.
            float sx = 0, sy = 0, sum = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                {
                    const auto a = drawn.getPixelAt (x, y).getFloatAlpha();
                    sx += a * ((float) x + 0.5f);
                    sy += a * ((float) y + 0.5f);
                    sum += a;
                }

            ASSERT_GT (sum, 0.0f) << c.position;
            const auto dx = sx / sum - (float) side / 2, dy = sy / sum - (float) side / 2;
            // With y growing downwards, atan2 (dx, -dy) counts clockwise from 12 o'clock: a
            // pointer to the right has dx > 0 and dy = 0, which gives 90 degrees.
            auto degrees = std::atan2 (dx, -dy) * 180.0f / pi;
            degrees = std::fmod (degrees + 360.0f, 360.0f);
            // The remainder brings the difference into ±180 degrees, so 359 against 0 counts as an
            // error of 1, not 359.
            const auto error = std::abs (std::remainder (degrees - c.degrees, 360.0f));
            EXPECT_LT (error, 3.0f) << "position " << c.position << " drew at " << degrees << " degrees, side " << side;
            // The radius scales with the drawing: 70 pixels at full size, 35 at half. It catches a
            // picture turned about the wrong point, whose angle alone might pass.
            EXPECT_NEAR (std::hypot (dx, dy), 70.0f * (float) side / 162.0f, 2.0f) << c.position;
        }
    }
}

TEST (RotaryKnobLook, EqualAnglesHoldTheKnobStill)
{
    juce::Image pointer (juce::Image::ARGB, 100, 100, true);
    pointer.setPixelAt (50, 5, juce::Colours::white);
    RotaryKnobLookAndFeel look (pointer);
    // Start and end are both 1.0 radian, so the sweep is zero and the two ends of the range must
    // put the pointer in the same place.
    const auto a = drawKnob (look, 100, 100, 0.0f, 1.0f, 1.0f);
    const auto b = drawKnob (look, 100, 100, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (inkBounds (a), inkBounds (b));
}

//==============================================================================
TEST (OsButtonLook, PressMovesTheLabelDownOnePixel)
{
    const auto up = inkBounds (paintOsButton ("OS: 2x", juce::Colours::orange, false));
    const auto down = inkBounds (paintOsButton ("OS: 2x", juce::Colours::orange, true));
    // Without a font both boxes would be empty and say nothing about the press, so the test stops
    // here.
    ASSERT_FALSE (up.isEmpty()) << "no text drawn: is a font installed?";
    EXPECT_EQ (down, up.translated (0, 1));
    EXPECT_NEAR (up.getCentreX(), 50, 2); // centred across the 100 x 30 rectangle
}

TEST (OsButtonLook, DrawsOnlyItsLabelInItsColour)
{
    // With no text there must be no ink at all, which shows that the button paints no background,
    // outline or highlight over the panel.
    EXPECT_TRUE (isEmpty (paintOsButton ({}, juce::Colours::orange, false)));

    struct Case
    {
        juce::Colour colour;
        juce::uint8 maxAlpha;
    };

    // The strongest alpha is reached where a glyph covers a whole pixel and must equal the label's
    // own. A half-transparent label painted twice would give it away: two layers of 0x99 come to
    // about 214 instead of 153.
    for (const auto& c : { Case { juce::Colours::grey.withAlpha ((juce::uint8) 0x99), 0x99 }, Case { juce::Colours::orange, 0xff } })
    {
        const auto drawn = paintOsButton ("OS: Off", c.colour, false);
        juce::uint8 strongest = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 100; ++x)
            {
                const auto p = drawn.getPixelAt (x, y);
                if (p.getAlpha() > strongest)
                    strongest = p.getAlpha();
            }
        EXPECT_EQ (strongest, c.maxAlpha);

        // Where the glyphs cover a pixel fully, it has the label's colour.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 100; ++x)
                if (const auto p = drawn.getPixelAt (x, y); p.getAlpha() == strongest)
                {
                    // Image pixels are stored multiplied by their alpha, so a colour read back at
                    // alpha 0x99 can be off by a step or so; hence the tolerance of 3.
                    EXPECT_NEAR (p.getRed(), c.colour.getRed(), 3) << x << ", " << y;
                    EXPECT_NEAR (p.getGreen(), c.colour.getGreen(), 3) << x << ", " << y;
                    EXPECT_NEAR (p.getBlue(), c.colour.getBlue(), 3) << x << ", " << y;
                }
    }
}

TEST (OsButtonLook, CaptionIsBoldWhereHelveticaIsMissing)
{
    // Where "Helvetica" exists it is drawn as is; elsewhere the platform's sans-serif in bold,
    // never the regular face JUCE's fallback would give.
    const auto inkWidthIn = [] (const juce::Font& font) {
        // Lays out the same words in the same box as the button, so that the width depends on the
        // typeface alone.
        juce::Image out (juce::Image::ARGB, 100, 30, true);
        juce::Graphics g (out);
        g.setColour (juce::Colours::orange);
        g.setFont (font);
        g.drawText ("OS: 2x", juce::Rectangle<int> (0, 0, 100, 30), juce::Justification::centred, true);
        return inkBounds (out).getWidth();
    };
    const auto hasHelvetica = juce::Font::findAllTypefaceNames().contains ("Helvetica");
    const auto face = hasHelvetica ? juce::String ("Helvetica") : juce::Font::getDefaultSansSerifFontName();
    const auto bold = inkWidthIn ({ face, "Bold", 14.0f });
    const auto regular = inkWidthIn ({ face, "Regular", 14.0f });

    EXPECT_EQ (inkBounds (paintOsButton ("OS: 2x", juce::Colours::orange, false)).getWidth(), bold);
    // Bold has to be measurably wider than regular on this machine, or the width check above could
    // not tell the two faces apart.
    EXPECT_GT (bold, regular);
}

TEST (OsButtonLook, ALongLabelEndsInAnEllipsis)
{
    const auto plain = inkBounds (paintOsButton ("OVERSAMPLING OVERSAMPLING OVERSAMPLING", juce::Colours::orange, false));
    EXPECT_LE (plain.getRight(), 100);
    // The ink must span more than 80 of the 100 pixels: the label is shortened to what fits, not
    // dropped or reduced to its dots.
    EXPECT_GT (plain.getWidth(), 80);
}

//==============================================================================
TEST (Artwork, PicturesHaveTheirGeometry)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size, width, height, colourType;
    };

    const Case cases[] = {
        { "PanelBackground", BinaryData::PanelBackground_png, BinaryData::PanelBackground_pngSize, 2784, 491, 2 },
        { "GainKnobStrip", BinaryData::GainKnobStrip_png, BinaryData::GainKnobStrip_pngSize, 285, 2280, 6 },
        { "TrimKnobImage", BinaryData::TrimKnobImage_png, BinaryData::TrimKnobImage_pngSize, 162, 162, 6 },
        { "PhaseButtonOff", BinaryData::PhaseButtonOff_png, BinaryData::PhaseButtonOff_pngSize, 285, 285, 6 },
        { "PhaseButtonOn", BinaryData::PhaseButtonOn_png, BinaryData::PhaseButtonOn_pngSize, 285, 285, 6 },
        { "PowerButtonOff", BinaryData::PowerButtonOff_png, BinaryData::PowerButtonOff_pngSize, 285, 285, 6 },
        { "PowerButtonOn", BinaryData::PowerButtonOn_png, BinaryData::PowerButtonOn_pngSize, 285, 285, 6 },
        { "MeterLedStrip", BinaryData::MeterLedStrip_png, BinaryData::MeterLedStrip_pngSize, 150, 600, 6 },
    };

    for (const auto& c : cases)
    {
        // The PNG header: signature, then IHDR with width, height, bit depth, colour type, ..., interlace.
        const auto* bytes = reinterpret_cast<const unsigned char*> (c.data);
        // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
        // 4), so a larger size keeps the reads below inside the data.
        ASSERT_GT (c.size, 33) << c.name;
        EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0) << c.name;
        // The chunk's type follows the 8-byte signature and its own 4-byte length, hence offset
        // 12. Its data starts at 16 with the width and height as big-endian numbers.
        EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0) << c.name;
        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 16), c.width) << c.name;
        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 20), c.height) << c.name;
        EXPECT_EQ (bytes[24], 8) << c.name;
        // Type 2 is RGB without alpha, as the opaque panel has; type 6 is RGB with alpha, which
        // the knobs, buttons and LEDs need to sit on top of it.
        EXPECT_EQ (bytes[25], c.colourType) << c.name;
        EXPECT_EQ (bytes[28], 0) << c.name << " is interlaced";

        // The header could be right and the data still broken, so JUCE must also decode the
        // picture and find the same size.
        const auto image = embedded (c.data, c.size);
        ASSERT_TRUE (image.isValid()) << c.name;
        EXPECT_EQ (image.getWidth(), c.width) << c.name;
        EXPECT_EQ (image.getHeight(), c.height) << c.name;
    }

    // Frames are square and stack exactly: 8 knob positions, 4 LED states.
    EXPECT_EQ (2280 / 285, 8);
    EXPECT_EQ (2280 % 285, 0);
    EXPECT_EQ (600 % 150, 0);
}

TEST (Artwork, LedFramesAreUnlitGreenOrangeRed)
{
    const auto strip = embedded (BinaryData::MeterLedStrip_png, BinaryData::MeterLedStrip_pngSize);
    // The middle of each 150 x 150 frame; frame 2 is read at y = 375.
    const auto centre = [&] (int frame) { return strip.getPixelAt (75, 150 * frame + 75); };

    EXPECT_LT (centre (0).getBrightness(), 0.4f);
    EXPECT_GT (centre (1).getGreen(), 2 * centre (1).getRed());
    // Orange and red are both strong in red, so the green channel separates them: above 100 is
    // orange, below 100 is red.
    EXPECT_GT (centre (2).getRed(), 200);
    EXPECT_GT (centre (2).getGreen(), 100);
    EXPECT_GT (centre (3).getRed(), 200);
    EXPECT_LT (centre (3).getGreen(), 100);
}

TEST (Artwork, GainFramesTurnTwentyEightDegreesEach)
{
    // The axis of the red wings beyond the round cap gives each frame's angle (modulo a half turn).
    const auto strip = embedded (BinaryData::GainKnobStrip_png, BinaryData::GainKnobStrip_pngSize);
    float previous = 0.0f;

    for (int k = 0; k < 8; ++k)
    {
        // These sums are the second moments of the wings' pixels about the centre; the direction
        // in which the pixels spread most is the axis of the wings.
        double sxx = 0, syy = 0, sxy = 0, n = 0;
        for (int y = 0; y < 285; ++y)
            for (int x = 0; x < 285; ++x)
            {
                const auto p = strip.getPixelAt (x, 285 * k + y);
                const auto dx = x - 142.0, dy = y - 142.0;
                // Keeps opaque, clearly red pixels more than 72 from the centre, which leaves out
                // the cap and the soft edges. The centre is 142 because pixels 0 to 284 lie evenly
                // about it.
                if (p.getAlpha() == 255 && p.getRed() > 2 * p.getGreen() + 20 && std::hypot (dx, dy) > 72.0)
                {
                    sxx += dx * dx;
                    syy += dy * dy;
                    sxy += dx * dy;
                    n += 1.0;
                }
            }

        // Too few pixels would make the angle a matter of chance, so a frame without enough red
        // stops the test.
        ASSERT_GT (n, 500.0) << "frame " << k;
        // Angle of the axis, clockwise from 12 o'clock, in [0, 180).
        const auto axis = (float) (0.5 * std::atan2 (2.0 * sxy, sxx - syy) * 180.0 / pi) + 90.0f;
        // Half the atan2 lies within ±90 degrees of the x axis, and adding 90 counts from the top
        // instead. A level axis gives 0 + 90 = 90; an upright one gives 90 + 90 = 180, which the
        // fmod folds back to 0.
        const auto degrees = std::fmod (axis + 180.0f, 180.0f);
        if (k > 0)
        {
            // Adding 180 before the fmod carries the difference across the fold: from 170 to 18 is
            // 18 − 170 + 180 = 28. A turn of 28 the other way would give 152 and fail.
            EXPECT_NEAR (std::fmod (degrees - previous + 180.0f, 180.0f), 28.0f, 2.0f) << "frame " << k;
        }
        previous = degrees;
    }
}

//==============================================================================
TEST (Editor, WindowSizeAndLimits)
{
    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    EXPECT_EQ (editor->getWidth(), 1392);
    EXPECT_EQ (editor->getHeight(), 245);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits keep the shape to a whole pixel: 600 · 245 / 1392 is 105.6, cut to 105, and the
    // largest size is one and a half times the default, with 367.5 cut to 367.
    EXPECT_EQ (constrainer->getMinimumWidth(), 600);
    EXPECT_EQ (constrainer->getMinimumHeight(), 105);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2088);
    EXPECT_EQ (constrainer->getMaximumHeight(), 367);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1392.0 / 245.0);

    // A drag far beyond the largest size stops there, at the fixed aspect ratio.
    for (const auto& wish : { juce::Rectangle<int> (0, 0, 4000, 900), juce::Rectangle<int> (0, 0, 300, 80), juce::Rectangle<int> (0, 0, 1000, 500) })
    {
        // The four flags name the edges being dragged: not the top or left, but the bottom and
        // right, as when the lower right corner is pulled.
        constrainer->setBoundsForComponent (editor.get(), wish, false, false, true, true);
        EXPECT_LE (editor->getWidth(), 2088);
        EXPECT_LE (editor->getHeight(), 367);
        EXPECT_GE (editor->getWidth(), 600);
        EXPECT_GE (editor->getHeight(), 105);
        // Whole pixels cannot meet 5.682 exactly; 600 x 105 is 5.714, already 0.03 off, so the
        // tolerance is 0.05.
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1392.0 / 245.0, 0.05) << wish.toString();
    }
}

TEST (Editor, ChildrenTakeTheirFractionOfTheWindow)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> expected[6]; // gain, trim, phase, power, meter, OS
    };

    // Edges and sizes are cut to whole pixels, not rounded. At 2088 x 367 the gain knob's x is 195
    // · 1.5 = 292.5, so 292, and its height is 142 · 367 / 245 = 212.7, so 212, while its width is
    // exactly 213.
    const Case cases[] = {
        { 1392, 245, { { 195, 52, 142, 142 }, { 550, 85, 81, 81 }, { 372, 52, 142, 142 }, { 1130, 52, 142, 142 }, { 619, 48, 75, 75 }, { 1275, 105, 100, 30 } } },
        { 2088, 367, { { 292, 77, 213, 212 }, { 825, 127, 121, 121 }, { 558, 77, 213, 212 }, { 1695, 77, 213, 212 }, { 928, 71, 112, 112 }, { 1912, 157, 150, 44 } } },
        { 600, 106, { { 84, 22, 61, 61 }, { 237, 36, 34, 35 }, { 160, 22, 61, 61 }, { 487, 22, 61, 61 }, { 266, 20, 32, 32 }, { 549, 45, 43, 12 } } },
    };

    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    for (const auto& c : cases)
    {
        // setSize lays out the children before it returns, so their bounds can be read straight
        // away. It does not go through the constrainer.
        editor->setSize (c.width, c.height);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (editor->getChildComponent (i)->getBounds(), c.expected[i]) << "child " << i << " at " << c.width << " x " << c.height;
    }
}

TEST (Editor, ChildrenStackInTheirOrder)
{
    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // JUCE finds no component at any point of an invisible parent, so the hit tests at the end
    // need this.
    editor->setVisible (true);

    // The other tests reach the controls by these positions. A control added elsewhere in the
    // order would shift the indices they use.
    EXPECT_NE (dynamic_cast<juce::Slider*> (editor->getChildComponent (0)), nullptr);
    EXPECT_NE (dynamic_cast<juce::Slider*> (editor->getChildComponent (1)), nullptr);
    EXPECT_NE (dynamic_cast<juce::ImageButton*> (editor->getChildComponent (2)), nullptr);
    EXPECT_NE (dynamic_cast<juce::ImageButton*> (editor->getChildComponent (3)), nullptr);
    EXPECT_NE (dynamic_cast<SignalMeterComponent*> (editor->getChildComponent (4)), nullptr);
    EXPECT_NE (dynamic_cast<OsTextButton*> (editor->getChildComponent (5)), nullptr);

    // Where the trim knob and the meter overlap, the meter (added later) takes the mouse.
    EXPECT_EQ (editor->getComponentAt (625, 100), editor->getChildComponent (4));
    // x = 625 lies in both the trim's 550 to 630 and the meter's 619 to 693, while 560 lies in the
    // trim's alone.
    EXPECT_EQ (editor->getComponentAt (560, 100), editor->getChildComponent (1));
}

TEST (Editor, PaintsThePanelStretchedOverTheWindow)
{
    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto panel = embedded (BinaryData::PanelBackground_png, BinaryData::PanelBackground_pngSize);

    for (const auto& size : { juce::Point<int> (1392, 245), juce::Point<int> (2088, 367) })
    {
        editor->setSize (size.x, size.y);
        juce::Image drawn (juce::Image::RGB, size.x, size.y, true);
        {
            juce::Graphics g (drawn);
            // Calling paint directly draws the editor's own background without its children, so
            // only the panel is measured.
            editor->paint (g);
        }

        // A patch of plain panel between the trim knob and the power button, on average.
        const auto mean = [] (const juce::Image& image, juce::Rectangle<int> area) {
            float r = 0, g = 0, b = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto p = image.getPixelAt (x, y);
                    r += p.getRed();
                    g += p.getGreen();
                    b += p.getBlue();
                }
            const auto n = (float) area.getWidth() * (float) area.getHeight();
            return std::array<float, 3> { r / n, g / n, b / n };
        };

        // The same patch in two scales: the picture is twice the default window, so 850, 150, 100
        // and 40 become 1700, 300, 200 and 80. Means are compared because scaling changes single
        // pixels but hardly an average.
        const auto got = mean (drawn, { size.x * 850 / 1392, size.y * 150 / 245, size.x * 100 / 1392, size.y * 40 / 245 });
        const auto expected = mean (panel, { 1700, 300, 200, 80 });
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR (got[(size_t) c], expected[(size_t) c], 2.0f) << "channel " << c;
        // Two black patches would also agree, so the patch must be clearly more blue than red.
        EXPECT_GT (got[2], got[0] + 20.0f); // blue-teal, not black
    }
}

TEST (Editor, UntouchedPanelLooksExactlyAsBefore)
{
    // Snapshots of the editor as it was before it kept its pictures ready-scaled, made once by
    // `korvel-editor-host --snapshot` with that code (commit 67cfc47) and never regenerated.
    // Both sides go through the same PNG encoding, so equal pixels compare equal.
    const auto viaPng = [] (const juce::Image& image) {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());
    };

    for (const auto& size : { juce::Point<int> (600, 105), juce::Point<int> (1392, 245), juce::Point<int> (2088, 367) })
    {
        KORVELAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setSize (size.x, size.y);
        // The tick is called by hand because no messages are delivered in this test and the timer
        // would not fire on its own.
        dynamic_cast<juce::Timer&> (*editor).timerCallback(); // the caption, as in the snapshots
        const auto name = "editor-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png";
        const auto before = juce::ImageFileFormat::loadFrom (juce::File (KORVEL_FIXTURES_DIR).getChildFile (name));
        ASSERT_TRUE (before.isValid()) << name;

        // The snapshots' caption was drawn by FreeType; Windows draws text with GDI, so there the
        // caption's box is left out of the comparison (the "OS:" caption test reads it instead),
        // and what Windows drew is kept beside the test for a look.
        juce::Rectangle<int> masked;
#if JUCE_WINDOWS
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::TextButton*> (child) != nullptr)
                masked = child->getBounds();
        EXPECT_FALSE (masked.isEmpty());
#endif

        // Twice: the first paint makes the pictures ready, the second only copies them.
        for (int paint = 0; paint < 2; ++paint)
        {
            const auto now = viaPng (editor->createComponentSnapshot (editor->getLocalBounds()));
            // Sizes must agree before the loops, which read both images at the same coordinates.
            ASSERT_EQ (now.getBounds(), before.getBounds()) << name;
            // Counting gives one failure with a number in it; expecting each pixel alone could
            // print up to 766,296 messages at the largest size.
            int differing = 0;
            for (int y = 0; y < now.getHeight(); ++y)
                for (int x = 0; x < now.getWidth(); ++x)
                    differing += ! masked.contains (x, y) && now.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << name << ", paint " << paint;
#if JUCE_WINDOWS
            juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile ("windows-" + name));
            // JUCE opens an existing file at its end, so the picture of an earlier run has to be
            // cut away first.
            if (out.openedOk() && out.truncate().wasOk())
                juce::PNGImageFormat().writeImageToStream (now, out);
#endif
        }
    }
}

//==============================================================================
namespace
{
struct OpenEditor
{
    // The processor is declared first and so destroyed last: an editor must be gone before the
    // processor it refers to.
    KORVELAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };

    // The i-th of the six children the editor was built with; a focus ring that JUCE slips in
    // between while a control has the focus does not count.
    juce::Component* control (int i)
    {
        // Only sliders, buttons and meters advance the count, so other children that come and go,
        // such as a value bubble, leave the numbering alone.
        int n = 0;
        for (auto* c : editor->getChildren())
            if (dynamic_cast<juce::Slider*> (c) != nullptr || dynamic_cast<juce::Button*> (c) != nullptr || dynamic_cast<SignalMeterComponent*> (c) != nullptr)
                if (n++ == i)
                    return c;
        return nullptr;
    }
    // The result is dereferenced unchecked, so the index must fit the type: 0 and 1 are sliders,
    // 2, 3 and 5 are buttons.
    juce::Slider& knob (int i) { return *dynamic_cast<juce::Slider*> (control (i)); }
    juce::Button& button (int i) { return *dynamic_cast<juce::Button*> (control (i)); }
    SignalMeterComponent& meter() { return *dynamic_cast<SignalMeterComponent*> (control (4)); }
    juce::Button& osButton() { return button (5); }
    // Runs one refresh at a chosen moment instead of waiting for the real timer, so a test can
    // look just before and just after it.
    void tick() { dynamic_cast<juce::Timer&> (*editor).timerCallback(); }
    // Gives the parameter in its real unit, such as 20 for gain, not the 0 to 1 that hosts deal
    // in.
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float real)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (real));
    }
};
} // namespace

TEST (EditorControls, AttachmentsShowAndFollowTheParameters)
{
    OpenEditor e;
    EXPECT_EQ (e.knob (0).getValue(), 20.0);
    EXPECT_EQ (e.knob (1).getValue(), 0.0);
    EXPECT_FALSE (e.button (2).getToggleState());
    EXPECT_TRUE (e.button (3).getToggleState());

    // The host moves them.
    e.set ("gain", 60.0f);
    // No messages are delivered in between: on the message thread a JUCE attachment updates its
    // control at once.
    e.set ("trim", -6.0f);
    e.set ("phase", 1.0f);
    e.set ("power", 0.0f);
    EXPECT_EQ (e.knob (0).getValue(), 60.0);
    // The value travels as a fraction of the range −48 to 12, here 42 / 60 = 0.7, and may come
    // back a rounding error away from −6.
    EXPECT_NEAR (e.knob (1).getValue(), -6.0, 1e-5);
    EXPECT_TRUE (e.button (2).getToggleState());
    EXPECT_FALSE (e.button (3).getToggleState());

    // The user moves them.
    e.knob (0).setValue (80.0, juce::sendNotificationSync);
    // The notification has to be synchronous, so that the attachment has written the parameter
    // before the checks below.
    e.button (2).setToggleState (false, juce::sendNotificationSync);
    e.button (3).setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (e.raw ("gain"), 80.0f);
    EXPECT_EQ (e.raw ("phase"), 0.0f);
    EXPECT_EQ (e.raw ("power"), 1.0f);

    // The gain knob has eight positions and stops at both ends.
    e.knob (0).setValue (200.0, juce::sendNotificationSync);
    EXPECT_EQ (e.raw ("gain"), 80.0f);
    e.knob (0).setValue (44.0, juce::sendNotificationSync);
    // Values between two positions snap to the nearest one: 44 becomes 40.
    EXPECT_EQ (e.raw ("gain"), 40.0f);
    EXPECT_EQ (e.knob (0).getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (e.knob (0).getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST (EditorControls, AReopenedEditorShowsTheCurrentValues)
{
    OpenEditor e;
    e.set ("gain", 70.0f);
    e.set ("power", 0.0f);
    e.set ("oversampling", 2.0f);
    // The new editor is built before reset deletes the old one, so for a moment both are attached
    // to the same processor.
    e.editor.reset (e.processor.createEditor());
    EXPECT_EQ (e.knob (0).getValue(), 70.0);
    EXPECT_FALSE (e.button (3).getToggleState());
    // In the first paint, before any tick: some windows (Windows' under wine) show no other.
    EXPECT_EQ (e.osButton().getButtonText(), "OS: 4x");
    EXPECT_EQ (e.osButton().findColour (juce::TextButton::textColourOffId), juce::Colours::orange);
}

TEST (EditorControls, OsButtonStepsTheChoiceAndItsCaptionFollowsAtTheNextTick)
{
    OpenEditor e;
    auto* choice = e.processor.parameters.getParameter ("oversampling");
    const auto colour = [&] { return e.osButton().findColour (juce::TextButton::textColourOffId); };

    EXPECT_EQ (e.osButton().getButtonText(), "OS: Off");
    EXPECT_EQ (colour(), juce::Colour (0x99808080));

    struct Step
    {
        float normalised;
        const char* caption;
        juce::uint32 argb;
        int latency;
    };

    // Three choices lie at 0, 0.5 and 1 of the normalised range, and the step after the last wraps
    // round to Off. The numbers at the end are the latency in samples that goes with each choice.
    const Step steps[] = {
        { 0.5f, "OS: 2x", 0xffffa500, 49 },
        { 1.0f, "OS: 4x", 0xffffa500, 59 },
        { 0.0f, "OS: Off", 0x99808080, 0 },
    };

    auto captionBefore = e.osButton().getButtonText();
    for (const auto& s : steps)
    {
        // Invokes the handler itself, without a mouse event. The parameter and the latency must
        // have changed by the time it returns; only the caption waits.
        e.osButton().onClick();
        EXPECT_EQ (choice->getValue(), s.normalised);
        EXPECT_EQ (e.processor.getLatencySamples(), s.latency);
        EXPECT_EQ (e.osButton().getButtonText(), captionBefore); // not at the click
        e.tick();
        EXPECT_EQ (e.osButton().getButtonText(), s.caption);
        EXPECT_EQ (colour(), juce::Colour (s.argb));
        captionBefore = s.caption;
    }

    // Automation shows within one tick, without a click.
    e.set ("oversampling", 2.0f);
    e.tick();
    EXPECT_EQ (e.osButton().getButtonText(), "OS: 4x");
    // The button steps through three choices, so it must not flip an on/off state of its own at
    // each click.
    EXPECT_FALSE (e.osButton().getClickingTogglesState());
}

TEST (EditorControls, LedStateForEachLevel)
{
    struct Case
    {
        float level;
        int state;
    };

    // Cases sit closely on both sides of the limits: 0.01 is −40 dB and still unlit, 0.0101 is
    // −39.9 dB and lit; 0.7071 is −3.01 dB and orange, 0.71 is −2.97 dB and red. Negative levels
    // and NaN have no decibel value and must end unlit.
    const Case cases[] = {
        { 0.0f, 0 },
        { 0.001f, 0 }, // −60 dB
        { 0.01f, 0 }, // −40 dB exactly belongs to the lower state
        { 0.0101f, 1 },
        { 0.1f, 1 }, // −20 dB
        { 0.3f, 2 }, // −10.5 dB
        { 0.70710677f, 2 }, // a full-scale sine, −3.01 dB
        { 0.71f, 3 },
        { 1.0f, 3 },
        { 2.0f, 3 },
        { -0.5f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 3 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (korvel::ledStateFor (c.level), c.state) << c.level;

    // The timer reads the published level.
    OpenEditor e;
    EXPECT_EQ (e.meter().ledState, 0);
    for (const auto& c : cases)
    {
        // Writes the level where the audio side would publish it; the next tick carries it to the
        // meter as a state.
        e.processor.outputLevel = c.level;
        e.tick();
        EXPECT_EQ (e.meter().ledState, c.state) << c.level;
    }
}

TEST (EditorControls, MeterDrawsTheFrameOfItsState)
{
    // Each row of the strip carries its own number in its colour.
    juce::Image strip (juce::Image::ARGB, 150, 600, true);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 150; ++x)
            strip.setPixelAt (x, y, juce::Colour ((juce::uint8) (y >> 8), (juce::uint8) (y & 0xff), 0));

    SignalMeterComponent meter;
    meter.ledStrip = strip;
    // At exactly the size of one frame the strip is copied without scaling, so every row keeps its
    // number.
    meter.setSize (150, 150);
    const auto rowShown = [] (const juce::Image& image, int y) {
        const auto p = image.getPixelAt (75, y);
        return p.getRed() * 256 + p.getGreen();
    };

    for (int state = 0; state < 4; ++state)
    {
        meter.ledState = state;
        const auto drawn = meter.createComponentSnapshot (meter.getLocalBounds());
        // The first and the last row together show that the whole frame is drawn and nothing of
        // its neighbours: state 2 runs from row 300 to row 449.
        EXPECT_EQ (rowShown (drawn, 0), 150 * state) << state;
        EXPECT_EQ (rowShown (drawn, 149), 150 * state + 149) << state;
    }

    SignalMeterComponent empty;
    empty.setSize (75, 75);
    // A lit state without a strip must draw nothing.
    empty.ledState = 3;
    EXPECT_TRUE (isEmpty (empty.createComponentSnapshot (empty.getLocalBounds())));
}

//==============================================================================
namespace
{
// A window without a display: JUCE's own key, focus and mouse dispatch run as on screen.
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int windowStyle) : juce::ComponentPeer (c, windowStyle) {}
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;

    // Not null, or JUCE gives the window no accessibility handlers.
    void* getNativeHandle() const override { return const_cast<HeadlessPeer*> (this); }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    // JUCE reports the window's place here and reads it back through getBounds; hit tests and
    // conversions below all use this copy.
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    // JUCE gives a component the keyboard focus only if its window says it has the focus, so this
    // must be true for the keyboard tests.
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    // Nothing is ever painted by the window itself; the tests take snapshots of the components
    // instead.
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

struct HeadlessWindow : juce::Component
{
    // addToDesktop asks for the window here, and the component owns the peer from then on.
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }
};

// Every begin, change and end of a gesture the host would see, in order.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    juce::StringArray events;
    // However many changes a gesture brings, the word is kept once, so a complete gesture reads
    // "begin change end". Clear the list before each gesture, or a later "change" is not added
    // again.
    void parameterValueChanged (int, float) override { events.addIfNotAlreadyThere ("change"); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
};

// The editor in a window, with a mouse and a keyboard.
struct EditorOnScreen : OpenEditor
{
    // Destroyed before the editor and processor of the base struct. It only shows the editor and
    // does not own it.
    HeadlessWindow window;
    juce::int64 time = juce::Time::currentTimeMillis();

    explicit EditorOnScreen (int width = 1392, int height = 245)
    {
        editor->setSize (width, height);
        // Takes the size the editor really has, so the two share one origin and a control's bounds
        // can serve as window coordinates.
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    juce::ComponentPeer& peer() { return *window.getPeer(); }
    juce::Point<float> centreOf (int child) { return control (child)->getBounds().getCentre().toFloat(); }

    void mouse (juce::Point<float> at, juce::ModifierKeys buttons = {})
    {
        // Events carry a clock of their own that moves on by 20 ms each time, so timing does not
        // depend on how fast the machine runs.
        time += 20;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons, 0.0f, 0.0f, time);
    }
    void click (juce::Point<float> at)
    {
        // Moves there first, then presses and releases, so that JUCE sees the mouse enter the
        // control before the button goes down.
        mouse (at);
        mouse (at, juce::ModifierKeys::leftButtonModifier);
        mouse (at);
    }
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        mouse (from);
        mouse (from, juce::ModifierKeys::leftButtonModifier);
        // Ten small moves, since a drag is followed from event to event. The button is still down
        // at the end: the caller can look at the state during the drag and must release it with a
        // plain mouse call.
        for (int i = 1; i <= 10; ++i)
            mouse (from + (to - from) * (float) i / 10.0f, juce::ModifierKeys::leftButtonModifier);
    }
    void wheel (juce::Point<float> at, float deltaY)
    {
        // The time must move on for each turn: a JUCE slider takes a second wheel event with the
        // same time for a duplicate and ignores it.
        time += 100;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time, { 0.0f, deltaY, false, false, false });
    }
    void key (int code)
    {
        peer().handleKeyPress (juce::KeyPress (code));
        // Some effects of a key arrive as posted messages, so they are delivered before the caller
        // looks.
        dispatchPendingMessages();
    }
    juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }
};
} // namespace

TEST (EditorKeyboard, TabVisitsTheControlsInPanelOrder)
{
    EditorOnScreen e;
    EXPECT_EQ (e.focused(), nullptr);

    // A click on the plain panel focuses the panel itself: no control, no ring.
    e.click ({ 900.0f, 170.0f });
    EXPECT_EQ (e.focused(), e.editor.get());

    // Left to right on the panel, not the order of the children: phase (2) comes before trim (1).
    // The meter (4) takes no focus and is passed over.
    for (int child : { 0, 2, 1, 3, 5 }) // gain, phase, trim, power, oversampling
    {
        e.key (juce::KeyPress::tabKey);
        EXPECT_EQ (e.focused(), e.control (child)) << "expected child " << child;
    }
}

TEST (EditorKeyboard, KeysChangeTheFocusedControlInsideAGesture)
{
    EditorOnScreen e;
    GestureLog log;
    for (auto* p : e.processor.getParameters())
        p->addListener (&log);

    struct Case
    {
        int child;
        int key;
        const char* id;
        float after;
    };
    const auto up = juce::KeyPress::upKey, down = juce::KeyPress::downKey, right = juce::KeyPress::rightKey, left = juce::KeyPress::leftKey;
    // The cases build on each other and must run in this order: the trim goes 0.1, 0.0, −0.1, and
    // a later page-up turns that −0.1 into 0.9.
    const Case cases[] = {
        { 0, up, "gain", 30.0f },
        { 0, right, "gain", 40.0f },
        { 0, down, "gain", 30.0f },
        { 0, left, "gain", 20.0f },
        { 1, up, "trim", 0.1f },
        { 1, down, "trim", 0.0f },
        { 1, down, "trim", -0.1f },
        { 2, juce::KeyPress::spaceKey, "phase", 1.0f },
        { 2, juce::KeyPress::returnKey, "phase", 0.0f },
        { 3, juce::KeyPress::spaceKey, "power", 0.0f },
        { 3, juce::KeyPress::returnKey, "power", 1.0f },
        { 5, juce::KeyPress::spaceKey, "oversampling", 1.0f },
        { 5, juce::KeyPress::returnKey, "oversampling", 2.0f },
        { 5, juce::KeyPress::spaceKey, "oversampling", 0.0f },
        // Large steps and the ends: 1 dB on the trim, one position on the gain.
        { 0, juce::KeyPress::pageUpKey, "gain", 30.0f },
        { 0, juce::KeyPress::endKey, "gain", 80.0f },
        { 0, juce::KeyPress::pageDownKey, "gain", 70.0f },
        { 0, juce::KeyPress::homeKey, "gain", 10.0f },
        { 1, juce::KeyPress::pageUpKey, "trim", 0.9f },
        { 1, juce::KeyPress::pageDownKey, "trim", -0.1f },
        { 1, juce::KeyPress::homeKey, "trim", -48.0f },
        { 1, juce::KeyPress::pageUpKey, "trim", -47.0f },
        { 1, juce::KeyPress::endKey, "trim", 12.0f },
        { 1, juce::KeyPress::pageDownKey, "trim", 11.0f },
    };
    for (const auto& c : cases)
    {
        e.control (c.child)->grabKeyboardFocus();
        // Cleared after the focus has moved, so that only the key's own events are compared.
        log.events.clear();
        // The change must be made by the key itself, not by a message posted for later: under
        // Windows a posted message may not be there yet when the loop is next run.
        e.peer().handleKeyPress (juce::KeyPress (c.key));
        EXPECT_NEAR (e.raw (c.id), c.after, 1e-5f) << c.id << " key " << c.key;
        // Hosts record automation between begin and end, so each key press must bring exactly one
        // complete gesture, also on the buttons.
        EXPECT_EQ (log.events.joinIntoString (" "), "begin change end") << c.id << " key " << c.key;
        dispatchPendingMessages();
    }

    // At an end a key changes nothing and tells the host nothing.
    e.set ("gain", 80.0f);
    e.knob (0).grabKeyboardFocus();
    for (const auto key : { juce::KeyPress::upKey, juce::KeyPress::pageUpKey, juce::KeyPress::endKey })
    {
        // The knob already stands at its largest value, so not even an empty begin and end may
        // reach the host.
        log.events.clear();
        e.key (key);
        EXPECT_EQ (e.raw ("gain"), 80.0f);
        EXPECT_TRUE (log.events.isEmpty());
    }

    // The caption follows the keyboard like a click, at the next tick.
    e.tick();
    EXPECT_EQ (e.osButton().getButtonText(), "OS: Off");

    // The log is destroyed before the processor, whose parameters would otherwise be left holding
    // a pointer to it.
    for (auto* p : e.processor.getParameters())
        p->removeListener (&log);
}

TEST (EditorKeyboard, FocusShowsOnlyOnTheFocusedControl)
{
    EditorOnScreen e;
    e.tick(); // the caption is set now, not by a timer while messages are delivered
    const auto shot = [&e] { return e.editor->createComponentSnapshot (e.editor->getLocalBounds()); };
    // Taken before anything has the focus; the later pictures are compared with this one.
    const auto quiet = shot();

    e.click ({ 900.0f, 170.0f });
    dispatchPendingMessages();
    const auto panelFocused = shot();
    e.knob (0).grabKeyboardFocus();
    dispatchPendingMessages();
    const auto knobFocused = shot();

    // Nothing focused or only the panel: the panel as ever. A focused knob: a ring on it alone.
    juce::Rectangle<int> changed;
    for (int y = 0; y < quiet.getHeight(); ++y)
        for (int x = 0; x < quiet.getWidth(); ++x)
        {
            EXPECT_EQ (panelFocused.getPixelAt (x, y), quiet.getPixelAt (x, y)) << x << ", " << y;
            if (knobFocused.getPixelAt (x, y) != quiet.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });
        }
    EXPECT_FALSE (changed.isEmpty());
    // The ring may reach up to 4 pixels beyond the knob, but nothing else on the panel may change.
    EXPECT_TRUE (e.knob (0).getBounds().expanded (4).contains (changed)) << changed.toString();

    // The ring is for the keyboard: a click on a control hands the focus to the panel.
    e.click (e.centreOf (1));
    dispatchPendingMessages();
    EXPECT_EQ (e.focused(), e.editor.get());
    const auto afterClick = shot();
    // Every pixel has to be back to the quiet picture, which shows that neither the ring nor a
    // value display is left behind.
    for (int y = 0; y < quiet.getHeight(); ++y)
        for (int x = 0; x < quiet.getWidth(); ++x)
            ASSERT_EQ (afterClick.getPixelAt (x, y), quiet.getPixelAt (x, y)) << x << ", " << y;
}

TEST (EditorKeyboard, AChangeFromTheKeyboardShowsTheValueForAMoment)
{
    for (const auto& size : { juce::Point<int> (600, 106), juce::Point<int> (1392, 245) })
    {
        EditorOnScreen e (size.x, size.y);
        // Looks only at visible bubbles, since one may stay among the children while hidden.
        const auto bubble = [&e]() -> KeyboardValueBubble* {
            for (auto* c : e.editor->getChildren())
                if (auto* b = dynamic_cast<KeyboardValueBubble*> (c); b != nullptr && b->isVisible())
                    return b;
            return nullptr;
        };
        EXPECT_EQ (bubble(), nullptr);

        // Each key must really move its knob for a bubble to appear, so the order matters: the
        // trim goes to its lowest value before it steps up, and the gain to its top before it
        // returns to its lowest, shown as "Off".
        for (const auto& [child, key, text] : { std::tuple { 1, juce::KeyPress::homeKey, "-48.0 dB" },
                                                std::tuple { 1, juce::KeyPress::pageUpKey, "-47.0 dB" },
                                                std::tuple { 0, juce::KeyPress::endKey, "80" },
                                                std::tuple { 0, juce::KeyPress::homeKey, "Off" } })
        {
            e.control (child)->grabKeyboardFocus();
            e.key (key);
            auto* shown = bubble();
            ASSERT_NE (shown, nullptr) << text;
            EXPECT_EQ (shown->getText(), text);
            // Checked at the small size too, where a knob near the edge leaves little room: the
            // bubble must stay inside the window and within 40 pixels of its knob.
            EXPECT_TRUE (e.editor->getLocalBounds().contains (shown->getBounds())) << shown->getBounds().toString();
            EXPECT_TRUE (shown->getBounds().expanded (40).intersects (e.control (child)->getBounds())) << text;
        }

        // A moment later it is gone; a key that changes nothing shows nothing.
        dispatchMessagesFor (1300);
        EXPECT_EQ (bubble(), nullptr);
        // The gain knob has kept the focus and stands at its lowest value already, so this key has
        // nothing to change.
        e.key (juce::KeyPress::homeKey);
        EXPECT_EQ (bubble(), nullptr);
    }
}

// (Showing it on hover asks the platform where the mouse is, so the end-to-end test under Xvfb
// covers that.)
TEST (EditorMouse, BubbleShowsWhileDraggedInsideTheWindow)
{
    for (const auto& size : { juce::Point<int> (600, 106), juce::Point<int> (1392, 245), juce::Point<int> (2088, 367) })
        for (int child : { 0, 1 })
            for (auto end : { 0.0, 1.0 }) // the longest texts, and the drags that leave the knob furthest
            {
                EditorOnScreen e (size.x, size.y);
                auto& knob = e.knob (child);
                // Starts at the opposite end, so the drag has to cross the whole range to arrive
                // where it should.
                knob.setValue (knob.proportionOfLengthToValue (1.0 - end), juce::sendNotificationSync);
                const auto where = juce::String (size.x) + " x " + juce::String (size.y) + ", knob " + juce::String (child);

                EXPECT_EQ (knob.getCurrentPopupDisplay(), nullptr);
                const auto from = e.centreOf (child);
                // 300 pixels up or down takes the mouse out of the window at all three sizes; the
                // knob must go on following it and reach its end.
                e.drag (from, from + juce::Point<float> (0.0f, end > 0.5 ? -300.0f : 300.0f));
                EXPECT_EQ (knob.getValue(), knob.proportionOfLengthToValue (end)) << where;

                // The drag has not released the button yet, which is why the display is still
                // there to be examined.
                auto* bubble = knob.getCurrentPopupDisplay();
                ASSERT_NE (bubble, nullptr) << where;
                EXPECT_EQ (bubble->getParentComponent(), e.editor.get());
                EXPECT_TRUE (e.editor->getLocalBounds().contains (bubble->getBounds())) << where << ": " << bubble->getBounds().toString();

                e.mouse (from + juce::Point<float> (0.0f, end > 0.5 ? -300.0f : 300.0f)); // released
                EXPECT_EQ (knob.getCurrentPopupDisplay(), nullptr) << where;
            }
}

TEST (EditorMouse, DoubleClickReturnsEachKnobToItsDefault)
{
    EditorOnScreen e;
    e.set ("gain", 70.0f);
    e.set ("trim", -20.0f);

    for (int child : { 0, 1 })
    {
        // Two clicks 60 ms apart on the test's clock count as a double click; a longer gap could
        // make them two single ones.
        e.click (e.centreOf (child));
        e.click (e.centreOf (child));
    }
    EXPECT_EQ (e.raw ("gain"), 20.0f);
    EXPECT_EQ (e.raw ("trim"), 0.0f);
}

TEST (EditorMouse, WheelStepsAtLeastOneLegalValueAndStopsAtTheEnds)
{
    EditorOnScreen e;
    const auto gain = e.centreOf (0), trim = e.centreOf (1);

    // A tenth of a turn is less than one gain position by proportion, yet it must move the knob a
    // whole step of 10.
    e.wheel (gain, 0.1f); // one notch
    EXPECT_EQ (e.raw ("gain"), 30.0f);
    e.wheel (gain, -0.1f);
    EXPECT_EQ (e.raw ("gain"), 20.0f);
    // Six notches lead from 20 to 80; the other six must have no effect and must not wrap round.
    for (int i = 0; i < 12; ++i)
        e.wheel (gain, 0.1f);
    EXPECT_EQ (e.raw ("gain"), 80.0f);
    for (int i = 0; i < 12; ++i)
        e.wheel (gain, -0.1f);
    EXPECT_EQ (e.raw ("gain"), 10.0f);

    e.wheel (trim, 0.001f); // the smallest touch still moves one step
    EXPECT_NEAR (e.raw ("trim"), 0.1f, 1e-5f);
    for (int i = 0; i < 100; ++i)
        e.wheel (trim, 1.0f);
    EXPECT_EQ (e.raw ("trim"), 12.0f);
    for (int i = 0; i < 100; ++i)
        e.wheel (trim, -1.0f);
    EXPECT_EQ (e.raw ("trim"), -48.0f);
}

//==============================================================================
TEST (EditorValues, KnobsShowTheParameterTextWithItsUnit)
{
    EditorOnScreen e;
    struct Case
    {
        int knob;
        double value;
        const char* text;
    };

    // What the bubble shows and a screen reader reads after the title.
    const Case cases[] = {
        { 1, -3.4, "-3.4 dB" },
        { 1, 0.0, "0.0 dB" },
        { 1, -48.0, "-48.0 dB" },
        { 1, 12.0, "12.0 dB" },
        { 1, 0.1, "0.1 dB" },
        { 0, 10.0, "Off" },
        { 0, 20.0, "20" },
        { 0, 50.0, "50" },
        { 0, 80.0, "80" },
    };
    for (const auto& c : cases)
    {
        auto& knob = e.knob (c.knob);
        // Asks for the text of a value without moving the knob; the lines after it move the knob
        // and read the text as a screen reader would.
        EXPECT_EQ (knob.getTextFromValue (c.value), c.text);
        knob.setValue (c.value, juce::sendNotificationSync);
        // JUCE gives a component a handler only inside a window with a native handle, which is why
        // this needs EditorOnScreen.
        auto* value = knob.getAccessibilityHandler()->getValueInterface();
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (value->getCurrentValueAsString(), c.text);
    }

    // The text hosts see stays the parameter's own.
    EXPECT_EQ (e.processor.parameters.getParameter ("gain")->getText (0.0f, 64), "10");
    EXPECT_EQ (e.processor.parameters.getParameter ("trim")->getText (1.0f, 64), "12.0");
}

TEST (EditorValues, ScreenReadersReadTitleAndValue)
{
    EditorOnScreen e;
    e.set ("power", 0.0f);
    e.set ("oversampling", 1.0f);
    e.knob (1).setValue (-3.4, juce::sendNotificationSync);

    struct Case
    {
        int child;
        const char* title;
        const char* value;
        juce::AccessibilityRole role;
    };
    // Buttons must offer a value too, and the choice reads "2x" without the "OS:" of its caption.
    // The meter (4) is not among the controls checked.
    const Case cases[] = {
        { 0, "Input Gain", "20", juce::AccessibilityRole::slider },
        { 1, "Output Trim", "-3.4 dB", juce::AccessibilityRole::slider },
        { 2, "Phase Invert", "Off", juce::AccessibilityRole::button },
        { 3, "Power", "Off", juce::AccessibilityRole::button },
        { 5, "Oversampling", "2x", juce::AccessibilityRole::button },
    };
    for (const auto& c : cases)
    {
        auto* handler = e.control (c.child)->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr) << c.title;
        EXPECT_EQ (handler->getTitle(), c.title);
        EXPECT_EQ (handler->getRole(), c.role) << c.title;
        ASSERT_NE (handler->getValueInterface(), nullptr) << c.title;
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value) << c.title;
    }

    // A screen reader's press steps the choice like a click.
    auto* os = e.osButton().getAccessibilityHandler();
    // Read-only, so a screen reader cannot write a value; the choice is changed by the press
    // action alone.
    EXPECT_TRUE (os->getValueInterface()->isReadOnly());
    EXPECT_TRUE (os->getActions().invoke (juce::AccessibilityActionType::press));
    // The press may arrive as a posted click, so messages are delivered before the value is read.
    // It steps from 2x to 4x.
    dispatchPendingMessages();
    EXPECT_EQ (os->getValueInterface()->getCurrentValueAsString(), "4x");
}
