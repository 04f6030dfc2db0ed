// The built CLAP as a CLAP host drives it, through a small host of our own (ClapHost.h): what it
// says of itself, its parameters' values and texts, state, events at their frames, latency and
// restarts, and what a careless host may hand it.
#include "ClapHost.h"
#include "LoadPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

using korvel::testing::ClapInstance;
using korvel::testing::ClapLibrary;
using korvel::testing::EventList;

namespace
{
// One module for all tests, opened at the first call and closed at exit, so it outlives the
// instances, which are locals of the tests. A failed load throws, and the next test that calls
// this tries again.
const ClapLibrary& library()
{
    static const ClapLibrary lib (KORVEL_CLAP_FILE);
    return lib;
}

// Also marks a refused text in the tables below. NaN equals nothing, itself included, so such a
// mark has to be read with std::isnan.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A driven stereo signal, different in each channel.
void drive (std::vector<float>& l, std::vector<float>& r, std::uint32_t start)
{
    // start carries the phase on from block to block: a block of 512 from 512 continues the one
    // from 0 without a jump. Unequal levels and frequencies make swapped channels show.
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.4f * std::sin (0.031f * (float) (start + i));
        r[i] = 0.3f * std::sin (0.017f * (float) (start + i) + 1.0f);
    }
}

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

std::string text (const ClapInstance& p, clap_id id, double value)
{
    char buffer[CLAP_NAME_SIZE] {};
    // A refusal becomes a text that no case expects, so the comparison fails with a readable
    // message.
    return p.params->value_to_text (p.plugin, id, value, buffer, sizeof buffer) ? buffer : "(refused)";
}
} // namespace

// Rows are matched by index, so the order in which the plug-in lists its parameters is checked
// along with their ranges and flags.
TEST (Clap, DescribesItselfAndItsParametersAsHostsListThem)
{
    const auto* d = library().descriptor();
    EXPECT_STREQ (d->id, "invalid.korvel.korvel-v2");
    EXPECT_STREQ (d->name, "KORVEL V2");
    EXPECT_STREQ (d->vendor, "Korvel");
    EXPECT_STREQ (d->version, KORVEL_VERSION);
    std::vector<std::string> features;
    // CLAP ends the feature list with a null pointer, not with a count.
    for (auto** f = d->features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "distortion", "stereo" }));

    ClapInstance p (library());
    struct Row
    {
        const char* name;
        double minimum, maximum, defaultValue;
        bool stepped, modulatable;
    };
    const Row rows[] = { { "Input Gain", 1, 8, 2, true, false },
                         { "Output Trim", -48, 12, 0, false, true },
                         { "Phase Invert", 0, 1, 0, true, false },
                         { "Power", 0, 1, 1, true, false },
                         { "Oversampling", 0, 2, 0, true, false } };
    // An assertion, because the loop below pairs each index with a row and would mean nothing with
    // another count.
    ASSERT_EQ (p.params->count (p.plugin), 5u);
    std::set<clap_id> ids;
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (p.params->get_info (p.plugin, i, &info));
        const auto& row = rows[i];
        EXPECT_STREQ (info.name, row.name);
        EXPECT_EQ (info.min_value, row.minimum) << row.name;
        EXPECT_EQ (info.max_value, row.maximum) << row.name;
        EXPECT_EQ (info.default_value, row.defaultValue) << row.name;
        // Nothing has set a value on this new instance yet, so the current one has to be the
        // default.
        EXPECT_EQ (p.value (info.id), row.defaultValue) << row.name;
        EXPECT_TRUE (info.flags & CLAP_PARAM_IS_AUTOMATABLE) << row.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.stepped) << row.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_MODULATABLE) != 0, row.modulatable) << row.name;
        ids.insert (info.id);
    }
    // A set drops duplicates, so a size of 5 proves that no two parameters share an id.
    EXPECT_EQ (ids.size(), 5u);
    clap_param_info_t none {};
    // The indexes run from 0 to 4, so 5 is the first past the end.
    EXPECT_FALSE (p.params->get_info (p.plugin, 5, &none));

    // The ids are kept in saved projects.
    EXPECT_EQ (p.idOf ("Input Gain"), 0x1b5426feu) << std::hex << p.idOf ("Input Gain");

    ASSERT_EQ (p.ports->count (p.plugin, true), 1u);
    ASSERT_EQ (p.ports->count (p.plugin, false), 1u);
    for (const auto isInput : { true, false })
    {
        clap_audio_port_info_t port {};
        ASSERT_TRUE (p.ports->get (p.plugin, 0, isInput, &port));
        EXPECT_EQ (port.channel_count, 2u);
        EXPECT_STREQ (port.port_type, CLAP_PORT_STEREO);
        EXPECT_TRUE (port.flags & CLAP_AUDIO_PORT_IS_MAIN);
        // Each port names port id 0 as its pair, which tells a host that input and output may
        // share one buffer, as ClapInstance::process does by default.
        EXPECT_EQ (port.in_place_pair, 0u);
    }
}

// Each row is checked both ways: the value has to give the text, and the text has to give the
// value back.
TEST (Clap, EveryValueHasATextThatReadsBackAsIt)
{
    ClapInstance p (library());
    struct Case
    {
        const char* name;
        double value;
        const char* text;
    };
    // Input Gain counts steps and its text shows ten times the step, so 6 reads "60"; step 1 is
    // the exception and reads "OFF".
    const Case cases[] = { { "Input Gain", 1, "OFF" }, { "Input Gain", 2, "20" }, { "Input Gain", 3, "30" }, { "Input Gain", 4, "40" }, { "Input Gain", 5, "50" }, { "Input Gain", 6, "60" }, { "Input Gain", 7, "70" }, { "Input Gain", 8, "80" }, { "Output Trim", -48, "-48.0 dB" }, { "Output Trim", -6.5, "-6.5 dB" }, { "Output Trim", 0, "0.0 dB" }, { "Output Trim", 12, "12.0 dB" }, { "Phase Invert", 0, "Off" }, { "Phase Invert", 1, "On" }, { "Power", 0, "Off" }, { "Power", 1, "On" }, { "Oversampling", 0, "Off" }, { "Oversampling", 1, "2x" }, { "Oversampling", 2, "4x" } };
    for (const auto& c : cases)
    {
        const auto id = p.idOf (c.name);
        EXPECT_EQ (text (p, id, c.value), c.text) << c.name << " " << c.value;
        // Starts as NaN, so a call that reports success but writes nothing fails the comparison
        // below.
        double back = notANumber;
        EXPECT_TRUE (p.params->text_to_value (p.plugin, id, c.text, &back)) << c.text;
        EXPECT_NEAR (back, c.value, 1e-4) << c.name << " " << c.text;
    }

    // Other ways of writing a value, and texts that name none.
    struct Reading
    {
        const char* name;
        const char* text;
        double value; // NaN: refused
    };
    // Spaces, the unit and the case of letters are free. Refused are numbers out of range, such as
    // -60 below the minimum of -48, steps that don't exist, such as 90 or 8x, a number too large
    // for a double, and bytes that are not UTF-8.
    const Reading readings[] = { { "Output Trim", "-6", -6 }, { "Output Trim", " 3.2dB ", 3.2 }, { "Input Gain", "off", 1 }, { "Input Gain", "60", 6 }, { "Oversampling", "4X", 2 }, { "Power", "on", 1 }, { "Output Trim", "-60 dB", notANumber }, { "Output Trim", "nan", notANumber }, { "Output Trim", "", notANumber }, { "Output Trim", "loud", notANumber }, { "Input Gain", "90", notANumber }, { "Oversampling", "8x", notANumber }, { "Output Trim", "1e999", notANumber }, { "Output Trim", "\xc0\x80", notANumber } };
    for (const auto& r : readings)
    {
        // Outside every parameter's range, so it can't be mistaken for a value that was read.
        double back = -99.0;
        const auto read = p.params->text_to_value (p.plugin, p.idOf (r.name), r.text, &back);
        EXPECT_EQ (read, ! std::isnan (r.value)) << r.name << " '" << r.text << "'";
        if (read)
            EXPECT_NEAR (back, r.value, 1e-4) << r.name << " '" << r.text << "'";
    }

    char small[4] {};
    // "-48.0 dB" takes 8 characters and a terminator, more than the 4 bytes given. The plug-in has
    // to refuse and not hand back a shortened text.
    EXPECT_FALSE (p.params->value_to_text (p.plugin, p.idOf ("Output Trim"), -48, small, sizeof small));
    // 12345 serves as an id the plug-in does not have; all three calls that take an id have to
    // refuse it.
    EXPECT_FALSE (p.params->value_to_text (p.plugin, 12345, 0, small, sizeof small));
    double v = 0;
    EXPECT_FALSE (p.params->get_value (p.plugin, 12345, &v));
    EXPECT_FALSE (p.params->text_to_value (p.plugin, 12345, "1", &v));
}

TEST (Clap, StateRoundTripsReadInAnyPiecesAndADamagedOneChangesNothing)
{
    ClapInstance a (library());
    EventList set;
    // Each of the four values differs from its default, so a load that did nothing would show.
    set.value (0, a.idOf ("Input Gain"), 6);
    set.value (0, a.idOf ("Output Trim"), -7.3);
    set.value (0, a.idOf ("Phase Invert"), 1);
    set.value (0, a.idOf ("Oversampling"), 2);
    a.flush (set);
    const auto saved = a.save();
    ASSERT_GT (saved.size(), 16u);

    // Pieces of 1 and 3 bytes split even the 8 bytes in front of the text, so the plug-in has to
    // go on reading until it has enough; the last size gives everything that is asked for at once.
    for (const std::size_t piece : { 1, 3, 64, 1 << 20 })
    {
        ClapInstance b (library());
        ASSERT_TRUE (b.load (saved, piece)) << "pieces of " << piece;
        EXPECT_EQ (b.value (b.idOf ("Input Gain")), 6);
        EXPECT_NEAR (b.value (b.idOf ("Output Trim")), -7.3, 1e-4);
        EXPECT_EQ (b.value (b.idOf ("Phase Invert")), 1);
        EXPECT_EQ (b.value (b.idOf ("Oversampling")), 2);
        // Compared byte for byte, which also covers what the values above don't, such as Power.
        EXPECT_EQ (b.save(), saved) << "pieces of " << piece;
        EXPECT_EQ (b.dirtyMarks, 0) << "a load is the host's own doing";
        EXPECT_TRUE (b.sent.empty());
    }

    // Damaged: each refused, and the instance keeps what it had.
    const auto text = std::string (saved.begin() + 8, saved.end());
    // Swaps the first match in the text and states the new length in front, so that only the text
    // is wrong and not its length. The searched word has to be there, or std::string::replace
    // throws.
    const auto replaced = [&] (const std::string& from, const std::string& to) {
        auto t = text;
        t.replace (t.find (from), from.size(), to);
        auto bytes = std::vector<std::uint8_t> (saved.begin(), saved.begin() + 8);
        bytes.insert (bytes.end(), t.begin(), t.end());
        // Low byte first: a text of 300 bytes gives 44 here and 1 in the next byte. The two bytes
        // after those stay as saved.
        bytes[4] = (std::uint8_t) t.size(); // the stated length, a few hundred bytes
        bytes[5] = (std::uint8_t) (t.size() >> 8);
        return bytes;
    };
    // The stated length is still that of the whole text, of which only a part now follows.
    auto cut = saved;
    cut.resize (saved.size() / 2);
    auto statedShort = saved;
    // The bytes are all there, but 40 covers just the beginning of the text, so what is read
    // breaks off.
    statedShort[4] = 40;
    statedShort[5] = 0;
    const auto otherRoot = replaced ("<Parameters", "<Parameterz");
    // Four bytes take the place of five, so this text relies on the length being stated anew.
    const auto notUtf8 = replaced ("PARAM", "P\xc0\x80M");
    // notOurs agrees with itself, a stated length of 4 and four bytes of well-formed XML, but its
    // root is not the plug-in's.
    const std::vector<std::uint8_t> empty, notOurs { 'V', 'C', '2', '!', 4, 0, 0, 0, '<', 'a', '/', '>' };
    // The bare text without the 8 bytes in front of it.
    std::vector<std::uint8_t> notABlock (saved.begin() + 8, saved.end());
    ClapInstance c (library());
    // Taken once, before any bad load: if one of them changed something, the comparison at the end
    // would show it.
    const auto before = c.save();
    for (const auto* damaged : std::initializer_list<const std::vector<std::uint8_t>*> { &cut, &statedShort, &otherRoot, &notUtf8, &empty, &notOurs, &notABlock })
        EXPECT_FALSE (c.load (*damaged, 5)) << std::string (damaged->begin(), damaged->end());
    // These bytes are good, so the read error alone has to make the load fail.
    EXPECT_FALSE (c.load (saved, 16, 32)) << "a stream that fails part way";
    EXPECT_EQ (c.save(), before);
}

TEST (Clap, AStateSavedByTheVst3Loads)
{
    juce::String error;
    auto vst3 = korvel::testing::loadBuiltPlugin ("VST3", juce::File (KORVEL_VST3_BUNDLE), error);
    ASSERT_NE (vst3, nullptr) << error;
    for (auto* parameter : vst3->getParameters())
    {
        // JUCE takes a value between 0 and 1. The steps 1 to 8 lie 7 apart at most, so step 5 is
        // (5 - 1) / 7, and its text is "50".
        if (parameter->getName (64) == "Input Gain")
            parameter->setValueNotifyingHost (4.0f / 7.0f); // 50
        if (parameter->getName (64) == "Power")
            parameter->setValueNotifyingHost (0.0f);
    }
    // JUCE's hosting keeps the VST3's own bytes (what a VST3 host saves) under "IComponent".
    juce::MemoryBlock hosted, block;
    vst3->getStateInformation (hosted);
    // What JUCE's host gives is XML in JUCE's binary wrapping, so it is unwrapped first and the
    // plug-in's own bytes are then decoded from the element's text.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (block.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})));

    ClapInstance p (library());
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    // The VST3's bytes go in unchanged, so both formats have to share one layout of state.
    ASSERT_TRUE (p.load ({ bytes, bytes + block.getSize() }, 7));
    EXPECT_EQ (p.value (p.idOf ("Input Gain")), 5);
    EXPECT_EQ (p.value (p.idOf ("Power")), 0);
}

// A block with events inside it sounds exactly as the same events at the starts of the pieces a
// host would split it into.
TEST (Clap, EachEventTakesEffectAtItsOwnFrame)
{
    // A fixed seed, so that a failing round comes back in the next run.
    std::mt19937 random (11);
    for (int round = 0; round < 12; ++round)
    {
        // Both get the same signal and events: whole in one call per block, split in one call per
        // piece.
        ClapInstance whole (library()), split (library());
        // Rounds 0, 3, 6 and 9 use blocks of 64, the others 512; with 64 the four events lie
        // closer together and share a frame more often.
        const std::uint32_t block = round % 3 == 0 ? 64 : 512;
        ASSERT_TRUE (whole.activate (48000.0, block));
        ASSERT_TRUE (split.activate (48000.0, block));
        const clap_id ids[] = { whole.idOf ("Input Gain"), whole.idOf ("Output Trim"), whole.idOf ("Phase Invert"), whole.idOf ("Power") };

        std::uint32_t frame = 0;
        for (int b = 0; b < 20; ++b, frame += block)
        {
            // Events at a few sorted frames, some sharing one.
            std::vector<std::uint32_t> at;
            for (int e = 0; e < 4; ++e)
                at.push_back (std::uniform_int_distribution<std::uint32_t> (0, block - 1) (random));
            // Hosts have to send events in order of time, and the cuts below rely on it as well.
            std::sort (at.begin(), at.end());
            EventList events;
            // Four events cut a block into five pieces at most; lists that get no piece stay empty
            // and unused.
            std::vector<EventList> pieces (at.size() + 1);
            // Holds the frame at which each piece starts, and the last entry belongs to the piece
            // being filled. An event at frame 0 therefore joins the first piece.
            std::vector<std::uint32_t> cuts { 0 };
            for (auto t : at)
            {
                const auto id = ids[std::uniform_int_distribution<int> (0, 3) (random)];
                // The gain is drawn from 2 to 8, which leaves out step 1, "OFF"; the trim stays
                // within its range; the two switches get 0 or 1.
                const auto value = id == ids[0]   ? (double) std::uniform_int_distribution<int> (2, 8) (random)
                                   : id == ids[1] ? std::uniform_real_distribution<double> (-20.0, 12.0) (random)
                                                  : (double) std::uniform_int_distribution<int> (0, 1) (random);
                const auto mod = std::uniform_real_distribution<double> (-6.0, 6.0) (random);
                events.value (t, id, value);
                events.modulation (t, ids[1], mod);
                // Events that share a frame share a piece. Frames 0, 100, 100 and 300 give the
                // cuts 0, 100 and 300, with two events in the second piece.
                if (t != cuts.back())
                    cuts.push_back (t);
                // Frame 0, because the piece starts at the very frame where the event lies in the
                // whole block.
                pieces[cuts.size() - 1].value (0, id, value);
                pieces[cuts.size() - 1].modulation (0, ids[1], mod);
            }
            // Closes the last piece, so each length is the next cut less this one: 0, 100, 300 and
            // 512 give 100, 200 and 212 frames. Events lie below block, so no piece is empty.
            cuts.push_back (block);

            std::vector<float> l (block), r (block), sl (block), sr (block);
            drive (l, r, frame);
            drive (sl, sr, frame);
            whole.process (l.data(), r.data(), block, events);
            for (std::size_t c = 0; c + 1 < cuts.size(); ++c)
                split.process (sl.data() + cuts[c], sr.data() + cuts[c], cuts[c + 1] - cuts[c], pieces[c]);
            // No tolerance: where a block is split must not alter a single sample.
            ASSERT_EQ (l, sl) << "round " << round << ", block " << b;
            ASSERT_EQ (r, sr) << "round " << round << ", block " << b;
        }
    }
}

// Two runs over the same signal, of which only the second gets the change, so the first sample
// where they differ is where the change took hold.
TEST (Clap, AGainChangeInsideABlockStartsAtItsFrame)
{
    // The frame a peer's CLAP rounds down to its block's start: here the change starts there.
    constexpr std::uint32_t block = 512, frames = 48 * block, changeAt = 24011;
    std::vector<float> outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        ClapInstance p (library());
        ASSERT_TRUE (p.activate (48000.0, block));
        for (std::uint32_t at = 0; at < frames; at += block)
        {
            std::vector<float> l (block), r (block);
            drive (l, r, at);
            EventList events;
            // 24011 lies in the block that starts at 23552, so the event goes in at frame 459 of
            // that block, and of that block only.
            if (run == 1 && changeAt >= at && changeAt < at + block)
                events.value (changeAt - at, p.idOf ("Input Gain"), 6);
            p.process (l.data(), r.data(), block, events);
            outputs[run].insert (outputs[run].end(), l.begin(), l.end());
        }
    }
    // Runs that never differ give 24576, the full length, which fails the check too.
    const auto firstDifference = std::mismatch (outputs[0].begin(), outputs[0].end(), outputs[1].begin()).first - outputs[0].begin();
    EXPECT_EQ (firstDifference, (std::ptrdiff_t) changeAt);
}

TEST (Clap, OversamplingAsksForARestartAndTheNewLatencyHoldsAfterIt)
{
    ClapInstance p (library());
    ASSERT_TRUE (p.activate (48000.0, 512));
    // Oversampling is off by default and adds no latency, so the loop below starts from 0.
    EXPECT_EQ (p.latency->get (p.plugin), 0u);
    std::vector<float> l (512), r (512);

    // The setting and the latency in samples expected once it holds. The second 2 changes nothing
    // and must not ask for a restart; the 0 goes back to no latency.
    const std::pair<double, std::uint32_t> choices[] = { { 1, 49 }, { 2, 59 }, { 2, 59 }, { 0, 0 } };
    auto restarts = 0;
    for (const auto& [choice, latency] : choices)
    {
        // Read before the event goes in, while the plug-in still reports the latency of the
        // current activation.
        const auto changes = p.latency->get (p.plugin) != latency;
        EventList events;
        events.value (100, p.idOf ("Oversampling"), choice);
        p.process (l.data(), r.data(), 512, events);
        p.process (l.data(), r.data(), 512, events); // asked once per activation
        // The running total goes 1, 2, 2, 3 over the four choices.
        restarts += changes ? 1 : 0;
        EXPECT_EQ (p.restartRequests, restarts) << "to " << choice;
        // The plug-in gets its turn on the main thread before the restart, in case it asked for
        // one.
        p.idle();
        p.deactivate();
        // This is the restart the plug-in asked for. CLAP lets a latency change only around an
        // activation, so the new figure is read after it.
        ASSERT_TRUE (p.activate (48000.0, 512));
        EXPECT_EQ (p.latency->get (p.plugin), latency) << "to " << choice;
    }

    // The same from a loaded state while active.
    ClapInstance other (library());
    EventList fourTimes;
    fourTimes.value (0, other.idOf ("Oversampling"), 2);
    other.flush (fourTimes);
    // p is back at no oversampling here, so the loaded setting is a real change and has to ask for
    // one more restart.
    const auto before = p.restartRequests;
    ASSERT_TRUE (p.load (other.save()));
    EXPECT_EQ (p.restartRequests, before + 1);
    p.deactivate();
}

TEST (Clap, WhatACarelessHostHandsOverNeverReachesTheAudio)
{
    // One instance goes through all cases, so damage left behind by one would show in those after
    // it.
    ClapInstance p (library());
    ASSERT_TRUE (p.activate (44100.0, 256));
    const auto gain = p.idOf ("Input Gain"), trim = p.idOf ("Output Trim");

    struct Case
    {
        const char* what;
        std::vector<std::tuple<std::uint32_t, clap_id, double, bool>> events; // frame, id, value, modulation
        double gainAfter, trimAfter;
    };
    // NaN and unknown ids change nothing. Infinities and values out of range stop at the nearest
    // limit, so a trim of 99 becomes 12. Events past the block's end still count, and of events
    // out of order the last in the list wins: gain 4, not 3. Modulation leaves the reported value
    // alone.
    const Case cases[] = {
        { "an unknown id", { { 10, 77, 5.0, false }, { 11, 77, 5.0, true } }, 2, 0 },
        { "NaN", { { 10, gain, notANumber, false }, { 10, trim, notANumber, false }, { 10, trim, notANumber, true } }, 2, 0 },
        { "infinities", { { 10, gain, inf, false }, { 20, trim, -inf, false }, { 30, trim, inf, true } }, 8, -48 },
        { "out of range", { { 10, gain, -3, false }, { 20, trim, 99, false }, { 30, trim, -1e9, true } }, 1, 12 },
        { "past the end", { { 9999, gain, 7, false }, { 0xffffffff, trim, -3, false } }, 7, -3 },
        { "out of order", { { 200, gain, 3, false }, { 5, gain, 4, false }, { 100, trim, 1, false } }, 4, 1 },
    };
    for (const auto& c : cases)
    {
        // Brings gain, trim and modulation back to where each case's expected values start from.
        EventList reset;
        reset.value (0, gain, 2);
        reset.value (0, trim, 0);
        reset.modulation (0, trim, 0);
        std::vector<float> l (256), r (256);
        drive (l, r, 0);
        p.process (l.data(), r.data(), 256, reset);

        EventList events;
        for (const auto& [frame, id, value, modulation] : c.events)
            modulation ? events.modulation (frame, id, value) : events.value (frame, id, value);
        drive (l, r, 256);
        EXPECT_EQ (p.process (l.data(), r.data(), 256, events), CLAP_PROCESS_CONTINUE) << c.what;
        EXPECT_TRUE (allFinite (l) && allFinite (r)) << c.what;
        EXPECT_EQ (p.value (gain), c.gainAfter) << c.what;
        EXPECT_NEAR (p.value (trim), c.trimAfter, 1e-4) << c.what;
    }

    // Events of other kinds and spaces, and one whose size is too small for what it claims.
    {
        // The last case left the gain at 4. Back at 2, it would show if one of the odd events
        // below, which ask for 8, were taken.
        EventList reset;
        reset.value (0, gain, 2);
        p.flush (reset);
    }
    EventList odd;
    clap_event_param_value_t shortOne {};
    // 8 bytes are fewer than even an event's header takes, so the plug-in has to judge by the
    // stated size. add() copies the whole struct, so the memory behind it is there.
    shortOne.header = { 8, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    shortOne.param_id = gain;
    shortOne.value = 8;
    odd.add (shortOne);
    clap_event_param_value_t elsewhere = shortOne;
    // The stated size is right this time, but type numbers have CLAP's meaning only in the core
    // space, and 7 is another.
    elsewhere.header = { sizeof elsewhere, 0, 7, CLAP_EVENT_PARAM_VALUE, 0 };
    odd.add (elsewhere);
    clap_event_note_t note {};
    note.header = { sizeof note, 3, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
    odd.add (note);
    std::vector<float> l (256), r (256);
    drive (l, r, 0);
    p.process (l.data(), r.data(), 256, odd);
    EXPECT_EQ (p.value (gain), 2);

    // Buffers: no input (silence in), a block of 0 frames, one input channel; each on a fresh
    // instance, whose filters hold nothing yet.
    const auto silent = [&] { return std::all_of (l.begin(), l.end(), [] (float x) { return x == 0.0f; }); };
    {
        ClapInstance fresh (library());
        ASSERT_TRUE (fresh.activate (44100.0, 256));
        // Fills the output with signal first, so the silence checked below has to be written by
        // the plug-in.
        drive (l, r, 0);
        float* channels[2] = { l.data(), r.data() };
        clap_audio_buffer_t out {};
        out.data32 = channels;
        out.channel_count = 2;
        // Built by hand because ClapInstance::process always passes an input port. The event lists
        // stay null as well.
        clap_process_t process {};
        process.frames_count = 256;
        process.audio_outputs = &out;
        process.audio_outputs_count = 1;
        EXPECT_EQ (fresh.plugin->process (fresh.plugin, &process), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE (silent()) << "no input is silence in";
        process.frames_count = 0;
        EXPECT_EQ (fresh.plugin->process (fresh.plugin, &process), CLAP_PROCESS_CONTINUE);

        // A constant input, marked so: processed as any input, and the output no longer marked.
        std::vector<float> constant (256, 0.25f);
        float* inputs[2] = { constant.data(), constant.data() };
        clap_audio_buffer_t in {};
        in.data32 = inputs;
        in.channel_count = 2;
        // One bit per channel, so 3 marks both. The output is marked beforehand too, and the
        // plug-in has to clear that because what it writes is not constant.
        in.constant_mask = 3;
        out.constant_mask = 3;
        process.frames_count = 256;
        process.audio_inputs = &in;
        process.audio_inputs_count = 1;
        EXPECT_EQ (fresh.plugin->process (fresh.plugin, &process), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ (out.constant_mask, 0u);
        EXPECT_TRUE (allFinite (l) && ! silent()) << "a constant input is processed";
    }
    {
        ClapInstance fresh (library());
        ASSERT_TRUE (fresh.activate (44100.0, 256));
        std::vector<float> input (256, 0.25f);
        // Holds a single pointer, so the plug-in has to go by channel_count and not look for a
        // second channel.
        float* in[1] = { input.data() };
        EXPECT_EQ (fresh.process (l.data(), r.data(), 256, {}, in, 1), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE (allFinite (l) && allFinite (r));
        EXPECT_TRUE (std::all_of (r.begin(), r.end(), [] (float x) { return x == 0.0f; })) << "the missing channel is silence";
    }
    p.deactivate();
    std::vector<float> after (16, 0.5f);
    // Without an activation the plug-in has to answer with an error.
    EXPECT_EQ (p.process (after.data(), after.data(), 16), CLAP_PROCESS_ERROR) << "not active";
}

TEST (Clap, RunsAtAnyRateAndBlockSizeAndSurvivesReactivation)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (const std::uint32_t block : { 1u, 17u, 64u, 512u, 4096u })
        {
            // A new instance for each of the 30 pairs of rate and block size, then activated three
            // times with settings that carry over.
            ClapInstance p (library());
            for (int activation = 0; activation < 3; ++activation)
            {
                ASSERT_TRUE (p.activate (rate, block)) << rate << " Hz, " << block;
                EventList events;
                // The activation's number doubles as the setting: off, 2x and 4x in turn.
                events.value (0, p.idOf ("Oversampling"), activation);
                events.value (0, p.idOf ("Input Gain"), 6);
                // Blocks up to the maximum, and once past it (as a careless host might).
                for (const auto frames : { block, std::max (1u, block / 2), block * 3 })
                {
                    // A block of 17 gives calls of 17, 8 and 51 frames. A block of 1 gives 1, 1
                    // and 3, where std::max keeps the half from being 0.
                    std::vector<float> l (frames), r (frames);
                    drive (l, r, 0);
                    ASSERT_EQ (p.process (l.data(), r.data(), frames, events), CLAP_PROCESS_CONTINUE);
                    ASSERT_TRUE (allFinite (l) && allFinite (r)) << rate << " Hz, " << block << ", " << frames;
                    // Only the first call of an activation carries the events; the other two run
                    // on what it set.
                    events = {};
                }
                // CLAP allows reset only while the plug-in is active, so it comes before
                // deactivate.
                p.plugin->reset (p.plugin);
                if (activation < 2)
                    p.deactivate();
            }
            // Destroyed while active, as a host that crashes out of a project might.
        }
    }

    // One instance is enough for all of these rates, since a refused activation leaves it inactive
    // and ready for the next try.
    ClapInstance p (library());
    for (const auto rate : { 0.0, -48000.0, notANumber, inf, 1.0e9 })
        EXPECT_FALSE (p.activate (rate, 512)) << rate;
}

// A host's values applied outside processing: nothing goes back to the host for them.
TEST (Clap, FlushWithoutProcessingAppliesValuesAndSendsNothingBack)
{
    // Never activated, so the values have to be applied without any audio running.
    ClapInstance p (library());
    EventList events;
    events.value (0, p.idOf ("Input Gain"), 5);
    p.flush (events);
    EXPECT_EQ (p.value (p.idOf ("Input Gain")), 5);
    // A value sent back could be taken by a host for a move made in the editor and recorded as
    // automation.
    EXPECT_TRUE (p.sent.empty());
    // The host made the change itself, so it needs no word from the plug-in that its state differs
    // from the saved one.
    EXPECT_EQ (p.dirtyMarks, 0);
}
