#include "PluginProcessor.h"
#include "ProcessorTestHelpers.h"
#include "StateBlock.h"
#include "StateBlocks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using korvel::testing::blockOf;
using korvel::testing::setReal;
const char* const newInstanceText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <Parameters><PARAM id="gain" value="20.0"/>)"
    R"(<PARAM id="oversampling" value="0.0"/><PARAM id="phase" value="0.0"/>)"
    R"(<PARAM id="power" value="1.0"/><PARAM id="trim" value="0.0"/></Parameters>)";

std::string textOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

juce::MemoryBlock save (KORVELAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (KORVELAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

float raw (KORVELAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

std::string stateWith (const std::string& children, const std::string& root = "Parameters")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?> <)" + root + ">" + children + "</" + root + ">";
}
} // namespace

TEST (State, NewInstanceWritesTheKnownBlock)
{
    KORVELAudioProcessor p;
    juce::MemoryBlock block (1000, true); // whatever it held before is replaced
    p.getStateInformation (block);

    ASSERT_EQ (block.getSize(), 234u);
    const unsigned char header[] = { 0x56, 0x43, 0x32, 0x21, 0xE1, 0x00, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (block.getData(), header, 8), 0);
    EXPECT_EQ (textOf (block), newInstanceText);
    EXPECT_EQ (static_cast<const char*> (block.getData())[233], 0);
}

TEST (State, EveryValueSurvivesARoundTrip)
{
    KORVELAudioProcessor original;
    setReal (original, "gain", 60.0f);
    setReal (original, "trim", -3.4f);
    setReal (original, "phase", 1.0f);
    setReal (original, "power", 0.0f);
    setReal (original, "oversampling", 2.0f);
    const auto block = save (original);

    KORVELAudioProcessor restored;
    load (restored, block);

    for (const char* id : { "gain", "trim", "phase", "power", "oversampling" })
        EXPECT_EQ (raw (restored, id), raw (original, id)) << id;

    EXPECT_EQ (raw (restored, "trim"), original.parameters.getParameterRange ("trim").snapToLegalValue (-3.4f));
    EXPECT_EQ (save (restored), block);
    EXPECT_NE (textOf (block).find (R"(<PARAM id="gain" value="60.0"/>)"), std::string::npos);
}

TEST (State, UnusableBlocksAreIgnored)
{
    auto corrupt = [] (auto change) {
        auto block = blockOf (stateWith (R"(<PARAM id="gain" value="80.0"/>)"));
        change (block);
        return block;
    };
    auto* const noChange = +[] (juce::MemoryBlock&) {};

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "8 bytes", corrupt ([] (auto& b) { b.setSize (8); }) },
        { "empty", juce::MemoryBlock() },
        { "magic the wrong way round", corrupt ([] (auto& b) { const unsigned char m[] = { 0x21, 0x32, 0x43, 0x56 }; b.copyFrom (m, 0, 4); }) },
        { "length 0", corrupt ([] (auto& b) { b.fillWith (0); b.copyFrom ("VC2!", 0, 4); }) },
        { "negative length", corrupt ([] (auto& b) { const unsigned char l[] = { 0xff, 0xff, 0xff, 0xff }; b.copyFrom (l, 4, 4); }) },
        { "text that is not XML", blockOf ("this is not xml") },
        { "another root tag", blockOf (stateWith (R"(<PARAM id="gain" value="80.0"/>)", "Params")) },
        { "control: a usable block", corrupt (noChange) },
    };

    for (const auto& c : cases)
    {
        KORVELAudioProcessor p;
        setReal (p, "trim", -6.0f);
        load (p, c.block);
        const bool isControl = juce::String (c.name).startsWith ("control");
        EXPECT_EQ (raw (p, "gain"), isControl ? 80.0f : 20.0f) << c.name;
        EXPECT_EQ (raw (p, "trim"), -6.0f) << c.name;
    }
}

TEST (State, FuzzFindingsStayFixed)
{
    // Blocks the fuzz target found harmful, kept as they were found: a text that ends inside a
    // UTF-8 sequence made JUCE's XML parser read past the block (seen under AddressSanitizer), a
    // processing instruction followed by text inside an element made it loop for ever, and an
    // attribute given twice came back changed after a save. Each now loads (or is ignored) and
    // saves what it loaded.
    const auto files = juce::File (KORVEL_FUZZ_REGRESSIONS_DIR).findChildFiles (juce::File::findFiles, false, "state-*");
    EXPECT_GE (files.size(), 3);
    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        KORVELAudioProcessor p, reloaded;
        load (p, block);
        load (reloaded, save (p));
        for (const char* id : { "gain", "trim", "phase", "power", "oversampling" })
            EXPECT_EQ (raw (reloaded, id), raw (p, id)) << file.getFileName() << ": " << id;
    }

    // The faults in their smallest forms, and a document type, whose entities JUCE would expand
    // without limit: each block is ignored.
    KORVELAudioProcessor p;
    setReal (p, "gain", 70.0f);
    const auto before = save (p);
    for (const auto& text : { stateWith (R"(<PARAM id="gain" value="30"/>)") + "\xc3",
                              stateWith (R"(<?pi?>x<PARAM id="gain" value="30"/>)"),
                              std::string (R"(<?xml version="1.0"?><!DOCTYPE Parameters [<!ENTITY a "30">]><Parameters><PARAM id="gain" value="&a;"/></Parameters>)") })
    {
        load (p, blockOf (text));
        EXPECT_EQ (raw (p, "gain"), 70.0f) << text;
        EXPECT_EQ (save (p), before) << text;
    }
}

TEST (State, TextThatIsNotStrictUtf8IsRefused)
{
    for (const auto& c : korvel::testing::utf8StateCases())
    {
        KORVELAudioProcessor p;
        setReal (p, "gain", 70.0f);
        setReal (p, "trim", -3.4f);
        const auto trimBefore = raw (p, "trim");
        const auto before = save (p);
        load (p, c.block);
        EXPECT_EQ (raw (p, "gain"), c.loads ? 60.0f : 70.0f) << c.name;
        EXPECT_EQ (raw (p, "trim"), c.loads ? -6.0f : trimBefore) << c.name;
        if (! c.loads)
        {
            EXPECT_EQ (save (p), before) << c.name;
        }
    }
}

TEST (State, DeeplyNestedBlocksAreRefusedOnASmallStack)
{
    // JUCE's XML parser recurses once per element: a project file nesting tens of thousands of
    // levels took hosts down. Such blocks are refused before parsing, here on a thread with a
    // 256 KB stack (smaller than any host's), and a state that nests a few levels still loads.
    struct Case
    {
        std::string name, text;
        float expectedGain;
    };

    auto nested = [] (const std::string& open, const std::string& close, int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    // An element at a level counted from the root's 1, inside foreign elements.
    auto atLevel = [&] (int level, const std::string& element) {
        const auto around = nested ("<a>", "</a>", level - 2);
        return around.substr (0, (size_t) (level - 2) * 3) + element + around.substr ((size_t) (level - 2) * 3);
    };

    const Case cases[] = {
        { "40,000 levels", stateWith (nested ("<a>", "</a>", 40000) + R"(<PARAM id="gain" value="50"/>)"), 70.0f },
        { "1,000,000 levels, never closed", stateWith (nested ("<a>", "", 1000000)), 70.0f },
        { "40,000 levels hidden in attributes", stateWith (nested (R"(<a x="/>">)", "</a>", 40000)), 70.0f },
        { "40,000 levels behind closing tags inside attributes", stateWith (nested (R"(<a x="</b>">)", "</a>", 40000)), 70.0f },
        { "40,000 levels behind closing tags inside entities", stateWith (nested ("<a>&#1</b>;", "</a>", 40000)), 70.0f },
        { "40,000 levels behind an unbalanced quote", stateWith (R"(<a "/>)" + nested ("<a>", "</a>", 40000) + R"(")"), 70.0f },
        { "control: a foreign child nesting 20 levels", stateWith (nested ("<a>", "</a>", 20) + R"(<PARAM id="gain" value="50"/>)"), 50.0f },
        // The edge: the root and 32 levels below it, however the deepest element is written.
        { "control: <x/> at level 33", stateWith (atLevel (33, "<x/>") + R"(<PARAM id="gain" value="50"/>)"), 50.0f },
        { "control: <x></x> at level 33", stateWith (atLevel (33, "<x></x>") + R"(<PARAM id="gain" value="50"/>)"), 50.0f },
        { "<x/> at level 34", stateWith (atLevel (34, "<x/>") + R"(<PARAM id="gain" value="50"/>)"), 70.0f },
        { "<x></x> at level 34", stateWith (atLevel (34, "<x></x>") + R"(<PARAM id="gain" value="50"/>)"), 70.0f },
    };

    for (const auto& c : cases)
    {
        KORVELAudioProcessor p;
        setReal (p, "gain", 70.0f);
        const auto before = save (p);
        const auto block = blockOf (c.text);

        struct Loader : juce::Thread
        {
            Loader (KORVELAudioProcessor& processor, const juce::MemoryBlock& b) : juce::Thread ("state loader", 256 * 1024),
                                                                                   p (processor),
                                                                                   block (b) {}
            void run() override { load (p, block); }
            KORVELAudioProcessor& p;
            const juce::MemoryBlock& block;
        } loader (p, block);

        ASSERT_TRUE (loader.startThread (juce::Thread::Priority::normal));
        ASSERT_TRUE (loader.waitForThreadToExit (60000)) << c.name;

        EXPECT_EQ (raw (p, "gain"), c.expectedGain) << c.name;
        if (c.expectedGain == 70.0f)
        {
            EXPECT_EQ (save (p), before) << c.name;
        }
    }
}

TEST (State, ALengthBeyondTheDataIsCutToTheData)
{
    auto block = blockOf (stateWith (R"(<PARAM id="gain" value="70.0"/>)"));
    const unsigned char huge[] = { 0x10, 0x27, 0x00, 0x00 }; // 10000
    block.copyFrom (huge, 4, 4);
    block.setSize (block.getSize() - 1); // no terminator either

    KORVELAudioProcessor p;
    load (p, block);
    EXPECT_EQ (raw (p, "gain"), 70.0f);
}

TEST (State, RootTagIsComparedIgnoringCaseAndKeptAsWritten)
{
    KORVELAudioProcessor p;
    load (p, blockOf (stateWith (R"(<PARAM id="gain" value="40.0"/>)", "parameters")));
    EXPECT_EQ (raw (p, "gain"), 40.0f);
    EXPECT_EQ (textOf (save (p)).rfind ("</parameters>"), textOf (save (p)).size() - 13);
}

TEST (State, ValuesAreReadAsNumbersSnappedAndLimited)
{
    struct Case
    {
        const char* id;
        const char* value;
        float expected;
    };

    const Case cases[] = {
        { "gain", "25", 30.0f },
        { "gain", "100", 80.0f },
        { "gain", "not a number", 10.0f },
        { "trim", "-100", -48.0f },
        { "trim", "3.04", 3.0f },
        { "oversampling", "1.6", 2.0f },
        { "oversampling", "7", 2.0f },
        { "phase", "0.7", 1.0f },
        { "power", "-3", 0.0f },
        { "gain", "nan", 10.0f }, // no number, like any other such text
        { "trim", "inf", 0.0f },
        { "trim", "-inf", 0.0f },
    };

    for (const auto& c : cases)
    {
        KORVELAudioProcessor p;
        load (p, blockOf (stateWith (std::string (R"(<PARAM id=")") + c.id + R"(" value=")" + c.value + R"("/>)")));
        EXPECT_NEAR (raw (p, c.id), c.expected, 1e-5f) << c.id << " = " << c.value;
    }
}

TEST (State, MissingParametersKeepTheirValuesAndAreAppended)
{
    KORVELAudioProcessor p;
    setReal (p, "gain", 70.0f);
    load (p, blockOf (stateWith (R"(<PARAM id="trim" value="-1.5"/><PARAM id="phase" value="1.0"/>)")));

    EXPECT_EQ (raw (p, "gain"), 70.0f);
    EXPECT_FLOAT_EQ (raw (p, "trim"), -1.5f);
    EXPECT_EQ (raw (p, "phase"), 1.0f);

    // The loaded order first, then the parameters it lacked, in the order of their IDs.
    EXPECT_EQ (textOf (save (p)), stateWith (R"(<PARAM id="trim" value="-1.5"/><PARAM id="phase" value="1.0"/>)"
                                             R"(<PARAM id="gain" value="70.0"/><PARAM id="oversampling" value="0.0"/>)"
                                             R"(<PARAM id="power" value="1.0"/>)"));
}

TEST (State, AChildWithoutValueGivesTheDefault)
{
    KORVELAudioProcessor p;
    setReal (p, "gain", 70.0f);
    load (p, blockOf (stateWith (R"(<PARAM id="gain"/>)")));
    EXPECT_EQ (raw (p, "gain"), 20.0f);
}

TEST (State, OfTwoChildrenForOneParameterTheLastCountsAndOnlyItIsKept)
{
    // Hand-edited or foreign blocks may name a parameter twice. JUCE binds it to the last child,
    // so that value is used, and the next save holds one child per parameter.
    KORVELAudioProcessor p;
    load (p, blockOf (stateWith (R"(<PARAM id="gain" value="30"/><PARAM id="drive" value="9.0"/><PARAM id="gain" value="50"/>)")));
    EXPECT_EQ (raw (p, "gain"), 50.0f);

    setReal (p, "gain", 70.0f);
    const auto saved = textOf (save (p));
    EXPECT_EQ (saved, stateWith (R"(<PARAM id="drive" value="9.0"/><PARAM id="gain" value="70.0"/>)"
                                 R"(<PARAM id="oversampling" value="0.0"/><PARAM id="phase" value="0.0"/>)"
                                 R"(<PARAM id="power" value="1.0"/><PARAM id="trim" value="0.0"/>)"));

    KORVELAudioProcessor fresh;
    load (fresh, blockOf (saved));
    EXPECT_EQ (raw (fresh, "gain"), 70.0f);
}

TEST (State, AnAttributeGivenTwiceCountsOnceAsLoaded)
{
    // The first of two "value"s is the one the load uses; a save must not bring back the second.
    KORVELAudioProcessor p;
    load (p, blockOf (stateWith (R"(<PARAM id="trim" value="-3" value="nan"/><PARAM id="gain" id="trim" value="30"/>)")));
    EXPECT_EQ (raw (p, "trim"), -3.0f);
    EXPECT_EQ (raw (p, "gain"), 30.0f);
    KORVELAudioProcessor fresh;
    load (fresh, save (p));
    EXPECT_EQ (raw (fresh, "trim"), -3.0f);
    EXPECT_EQ (raw (fresh, "gain"), 30.0f);

    // An element it does not know, naming itself twice, is carried along as loaded: saved as
    // the "trim" it did not name first, it became a second trim and changed the next save.
    load (p, blockOf (stateWith (R"(<PARAM id="gain" value="60.0"/><PARAM id="pha3e" value="0.0" id="trim" value="1.0"/>)")));
    const auto once = save (p);
    EXPECT_NE (textOf (once).find (R"(<PARAM id="pha3e" value="0.0"/>)"), std::string::npos) << textOf (once);
    load (fresh, once);
    EXPECT_EQ (textOf (save (fresh)), textOf (once));
}

TEST (State, UnknownChildrenAreCarriedAlong)
{
    KORVELAudioProcessor p;
    load (p, blockOf (stateWith (R"(<PARAM id="gain" value="30.0"/><PARAM id="drive" value="9.0"/>)")));
    EXPECT_EQ (raw (p, "gain"), 30.0f);
    EXPECT_NE (textOf (save (p)).find (R"(<PARAM id="drive" value="9.0"/>)"), std::string::npos);
}

TEST (State, LoadingAnotherChoiceUpdatesTheLatencyAtOnce)
{
    KORVELAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 0);

    load (p, blockOf (stateWith (R"(<PARAM id="oversampling" value="2.0"/>)")));
    EXPECT_EQ (p.getLatencySamples(), 59);
    load (p, blockOf (stateWith (R"(<PARAM id="oversampling" value="1.0"/>)")));
    EXPECT_EQ (p.getLatencySamples(), 49);
}

TEST (State, GoldenBlocksOfThisVersionLoad)
{
    // Written once by tests/golden/make_golden_states.sh; saved projects hold blocks like these.
    struct Case
    {
        const char* name;
        float gain, trim, phase, power, oversampling;
    };

    for (const auto& c : { Case { "driven", 60.0f, -3.4f, 1.0f, 1.0f, 1.0f }, Case { "quiet", 30.0f, -48.0f, 0.0f, 0.0f, 2.0f }, Case { "muted", 10.0f, 12.0f, 1.0f, 1.0f, 0.0f } })
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (KORVEL_GOLDEN_DIR).getChildFile (juce::String (c.name) + ".block").loadFileAsData (block)) << c.name;
        KORVELAudioProcessor p;
        load (p, block);
        EXPECT_EQ (raw (p, "gain"), c.gain) << c.name;
        EXPECT_NEAR (raw (p, "trim"), c.trim, 1e-5f) << c.name;
        EXPECT_EQ (raw (p, "phase"), c.phase) << c.name;
        EXPECT_EQ (raw (p, "power"), c.power) << c.name;
        EXPECT_EQ (raw (p, "oversampling"), c.oversampling) << c.name;
    }
}

// Hosts keep the block in JUCE's base64 ("SIZE.CHARACTERS"), whose own reader allocates the size
// before reading on: only plain digits, no more than the characters hold (six bits each), pass.
TEST (State, Base64IsReadOnlyForASizeItsTextHolds)
{
    const struct
    {
        const char* text;
        bool taken;
    } cases[] = {
        { "-1.AAAA", false },
        { "4294967296.AAAA", false },
        { "99999999999999999999.AAAA", false },
        { "+3.AAAA", false },
        { " 3.AAAA", false },
        { "4.AAAA", false }, // 24 bits
        { ".AAAA", false },
        { "AAAA", false },
        { "", false },
        { "3.AAAA", true },
        { "3.AA,AA", true }, // JUCE counts ',' as six bits too
        { "0.", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (korvel::blockFromBase64 (c.text).has_value(), c.taken) << c.text;

    KORVELAudioProcessor p;
    const auto block = save (p);
    const auto decoded = korvel::blockFromBase64 (block.toBase64Encoding());
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, block);
    const auto text = block.toBase64Encoding();
    EXPECT_FALSE (korvel::blockFromBase64 (juce::String (block.getSize() + 1) + text.fromFirstOccurrenceOf (".", true, false)).has_value());
}
