// korvel-render: renders an audio file through the built plug-in, loaded as a host loads it.
#include "CommandLine.h"
#include "InputAudio.h"
#include "LedState.h"
#include "RenderOptions.h"
#include "StateBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if JUCE_WINDOWS
#include <io.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

namespace
{
using namespace korvel::render;

// The normalised value for a parameter in the user's words, or a refusal that lists what is valid.
// Switches, the choice and the gain's steps have the same normalised values in every format;
// the trim is handed to the plug-in's own text conversion, which knows its range and skew.
float normalisedValue (const ParameterEntry& entry, const juce::String& text, juce::AudioProcessorParameter& param)
{
    const auto refuse = [&] { fail (2, juce::String ("--") + entry.option + " must be " + entry.valid + ", not \"" + text + "\""); };
    const auto word = text.trim().toLowerCase();
    const auto option = juce::String (entry.option);

    if (option == "phase" || option == "power")
    {
        if (word != "on" && word != "off")
            refuse();
        return word == "on" ? 1.0f : 0.0f;
    }

    if (option == "oversampling")
    {
        const auto index = juce::StringArray { "off", "2x", "4x" }.indexOf (word);
        if (index < 0)
            refuse();
        return (float) index / 2.0f;
    }

    const auto isNumber = word.isNotEmpty() && word.containsOnly ("+-.0123456789") && word.getDoubleValue() == word.getDoubleValue();
    const auto number = word.getDoubleValue();

    if (option == "gain")
    {
        if (! (isNumber && number >= 10 && number <= 80 && std::fmod (number, 10.0) == 0.0))
            refuse();
        // Eight evenly spaced steps in every format (an LV2 host labels the lowest "Off").
        return (float) ((number - 10.0) / 70.0);
    }
    if (option == "trim" && ! (isNumber && number >= -48 && number <= 12))
        refuse();

    return param.getValueForText (word);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Where a plug-in is looked for when --plugin is not given, in this order: beside korvel-render
// (a build tree's bundle, the unpacked portable build's, or PREFIX/lib/... for
// PREFIX/bin/korvel-render), then the user's folder, then the system's. Nothing here depends on
// where it was built.
juce::Array<juce::File> placesForPlugin (bool lv2)
{
    const auto tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto besideTool = tool.getChildFile (lv2 ? KORVEL_LV2_BUNDLE_FROM_TOOL : KORVEL_VST3_BUNDLE_FROM_TOOL);
#if JUCE_WINDOWS
    // Installed, the VST3 is where every Windows host looks for it.
    const auto common = juce::SystemStats::getEnvironmentVariable ("CommonProgramFiles", "C:\\Program Files\\Common Files");
    return { besideTool, juce::File (common).getChildFile ("VST3/KORVEL V2.vst3") };
#else
    const auto bundle = juce::String (lv2 ? "lv2/KORVEL V2.lv2" : "vst3/KORVEL V2.vst3");
    return { besideTool,
             tool.getChildFile (bundle.fromFirstOccurrenceOf ("/", false, false)),
             tool.getSiblingFile ("lib/" + bundle),
             juce::File ("~/." + bundle),
             juce::File ("/usr/local/lib/" + bundle),
             juce::File ("/usr/lib/" + bundle) };
#endif
}

juce::File defaultPlugin (bool lv2)
{
    const auto places = placesForPlugin (lv2);
    for (const auto& place : places)
        if (place.isDirectory())
            return place;

    juce::StringArray looked;
    for (const auto& place : places)
        looked.add (place.getFullPathName());
    fail (1, juce::String ("no KORVEL V2 ") + (lv2 ? "LV2" : "VST3") + " found (looked for " + looked.joinIntoString (", ") + "); give --plugin");
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, bool lv2, double rate, int block)
{
    if (! bundle.exists())
        fail (1, "no plug-in at " + bundle.getFullPathName() + " (build it, or give --plugin)");

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::StringArray identifiers;

    if (lv2)
    {
#if ! JUCE_PLUGINHOST_LV2
        fail (2, "LV2 is not supported in this build: load the VST3");
#else
        // JUCE's LV2 host searches ~/.lv2 before the bundle's folder and keeps the first copy of
        // a plug-in it finds, so an installed KORVEL V2 would stand in for the one asked for.
        // Hide the home folder while it searches.
        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ::setenv ("HOME", "/nonexistent", 1);
        format = std::make_unique<juce::LV2PluginFormat>();
        // It knows plug-ins by URI once it has searched the bundle's folder.
        identifiers = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        ::setenv ("HOME", home.toRawUTF8(), 1);
#endif
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
#if JUCE_WINDOWS
        // JUCE's VST3 host on Windows opens the binary inside a bundle, not the bundle.
        const auto inner = bundle.getChildFile ("Contents/x86_64-win/" + bundle.getFileName());
        identifiers.add ((bundle.isDirectory() && inner.existsAsFile() ? inner : bundle).getFullPathName());
#else
        identifiers.add (bundle.getFullPathName());
#endif
    }

    juce::OwnedArray<juce::PluginDescription> types;
    for (const auto& id : identifiers)
        format->findAllTypesForFile (types, id);

    for (auto* type : types)
    {
        if (type->name != "KORVEL V2")
            continue;

        juce::String error;
        if (auto instance = format->createInstanceFromDescription (*type, rate, block, error))
            return instance;
        fail (1, "could not load " + bundle.getFullPathName() + ": " + error);
    }

    fail (1, "KORVEL V2 is not in " + bundle.getFullPathName());
}

void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
#if JUCE_WINDOWS
    return a == b; // no inode numbers here; JUCE compares Windows paths without regard to case
#else
    struct stat sa, sb;
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
#endif
}

float toDb (double linear)
{
    return linear > 0.0 ? (float) (20.0 * std::log10 (linear)) : -INFINITY;
}

struct Meter
{
    double sumOfSquares = 0.0, peak = 0.0;
    juce::int64 count = 0;
    juce::int64 beyondFullScale = 0; // samples that integer output clips

    void add (const juce::AudioBuffer<float>& b, int start, int numSamples)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + numSamples; ++i)
            {
                const auto v = (double) b.getSample (c, i);
                sumOfSquares += v * v;
                peak = std::max (peak, std::abs (v));
                beyondFullScale += std::abs (v) > 1.0 ? 1 : 0;
            }
        count += (juce::int64) b.getNumChannels() * numSamples;
    }

    juce::String describe() const
    {
        const auto rms = count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
        return "RMS " + juce::String (toDb (rms), 1) + " dBFS, peak " + juce::String (toDb (peak), 1) + " dBFS";
    }
};

class Progress
{
public:
    Progress (juce::int64 total, double rate)
        : total (total),
          shown (total > (juce::int64) (rate * 5.0) && ::isatty (STDERR_FILENO))
    {
    }

    void update (juce::int64 done)
    {
        if (! shown)
            return;
        const auto percent = (int) (100 * done / std::max<juce::int64> (1, total));
        if (percent == last)
            return;
        last = percent;
        std::cerr << "\r[" << std::string ((size_t) percent / 4, '#') << std::string (25 - (size_t) percent / 4, ' ') << "] "
                  << percent << "%" << std::flush;
        if (done >= total)
            std::cerr << "\n";
    }

private:
    const juce::int64 total;
    const bool shown;
    int last = -1;
};

// The system's reason a file cannot be opened for reading, or nothing when it can: found by
// opening it, as JUCE does, which takes any name on every system.
juce::String whyUnreadable (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return stream.openedOk() ? juce::String() : stream.getStatus().getErrorMessage().trim();
}

void checkInput (const juce::File& in)
{
    if (in.isDirectory())
        fail (2, in.getFullPathName() + " is a folder, not an audio file");
    if (! in.exists())
        fail (2, "no such file: " + in.getFullPathName());
    if (const auto reason = whyUnreadable (in); reason.isNotEmpty())
        fail (2, "cannot read " + in.getFullPathName() + ": " + reason);
}

struct OutputType
{
    enum class Kind
    {
        wav,
        aiff,
        flac
    };
    Kind kind;
    std::unique_ptr<juce::AudioFormat> format;

    juce::String name() const
    {
        switch (kind)
        {
            case Kind::wav:
                return "WAV";
            case Kind::aiff:
                return "AIFF";
            case Kind::flac:
                return "FLAC";
        }
        return {};
    }
};

// The output's type, from its extension; refused before anything is rendered.
OutputType checkOutput (const Options& o)
{
    const auto& out = o.output;
    if (out.isDirectory())
        fail (2, out.getFullPathName() + " is a folder; give a file name for the output");
    if (! out.getParentDirectory().isDirectory())
        fail (2, "no folder " + out.getParentDirectory().getFullPathName() + " for the output");
    if (sameFile (o.input, out))
        fail (2, "the output would overwrite the input: " + out.getFullPathName());

    const auto extension = out.getFileExtension().toLowerCase();
    OutputType type;
    if (extension == ".wav")
        type = { OutputType::Kind::wav, std::make_unique<juce::WavAudioFormat>() };
    else if (extension == ".aiff" || extension == ".aif")
        type = { OutputType::Kind::aiff, std::make_unique<juce::AiffAudioFormat>() };
#if JUCE_USE_FLAC
    else if (extension == ".flac")
        type = { OutputType::Kind::flac, std::make_unique<juce::FlacAudioFormat>() };
#else
    else if (extension == ".flac")
        fail (2, "FLAC is not supported in this build: give OUT a .wav, .aiff or .aif name");
#endif
    else
        fail (2, "OUT must end in .wav, .aiff, .aif or .flac, not \"" + out.getFileName() + "\"");

    if (o.floatOutput && type.kind != OutputType::Kind::wav)
        fail (2, "--format float needs a .wav OUT: " + type.name() + " holds integer samples only");
    return type;
}

// --save-state's file: checked with the others before anything is rendered or written.
void checkStateOutput (const Options& o)
{
    const auto& state = o.stateOut;
    if (state == juce::File())
        return;
    if (state.isDirectory())
        fail (2, "--save-state " + state.getFullPathName() + " is a folder; give a file name for the state");
    if (! state.getParentDirectory().isDirectory())
        fail (2, "no folder " + state.getParentDirectory().getFullPathName() + " for the state file");
    if (sameFile (state, o.input))
        fail (2, "--save-state would overwrite the input: " + state.getFullPathName());
    if (sameFile (state, o.output))
        fail (2, "--save-state and OUT are the same file: " + state.getFullPathName());
}

// The files this run has made and not yet put in place (OUT's and the state's). Nothing else is
// ever removed. Each keeps its native path in a plain buffer for the signal handler.
struct OwnFile
{
#if JUCE_WINDOWS
    std::array<wchar_t, 32768> path;
#else
    std::array<char, 4096> path;
#endif
    volatile std::sig_atomic_t inUse = 0;
    juce::File file;
};
std::array<OwnFile, 2> ownFiles;

void removeOwnFiles()
{
    for (auto& own : ownFiles)
        if (own.inUse != 0)
        {
#if JUCE_WINDOWS
            ::_wunlink (own.path.data());
#else
            ::unlink (own.path.data());
#endif
            own.inUse = 0;
        }
}

extern "C" void removeOwnFilesAndStop (int signalNumber)
{
    removeOwnFiles();
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// A new, empty file beside `target` for this run alone: a random hidden name, created
// exclusively, so it can never be an existing file (the input among them).
juce::File createOwnFile (const juce::File& target)
{
    const auto slot = std::find_if (ownFiles.begin(), ownFiles.end(), [] (const OwnFile& own) { return own.inUse == 0; });
    if (slot == ownFiles.end())
        fail (1, "more files of its own than it ever needs");
    auto& own = *slot;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto file = target.getSiblingFile (".korvel-render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
        const auto path = file.getFullPathName();
#if JUCE_WINDOWS
        if (path.length() >= (int) own.path.size())
            fail (2, "the path is too long: " + path);
        path.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (own.path.data()), sizeof (own.path));
        const auto fd = ::_wopen (own.path.data(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        if (path.getNumBytesAsUTF8() >= own.path.size())
            fail (2, "the path is too long: " + path);
        path.copyToUTF8 (own.path.data(), own.path.size());
        const auto fd = ::open (own.path.data(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (fd >= 0)
        {
            own.file = file;
            own.inUse = 1;
            ::close (fd);
            return file;
        }
        if (errno != EEXIST)
            fail (2, "cannot write in " + file.getParentDirectory().getFullPathName() + ": " + juce::String (std::strerror (errno)));
    }
    fail (1, "cannot make a file of its own in " + target.getParentDirectory().getFullPathName());
}

// Puts a finished file of this run's in the place of `target`, in one step where the system can.
void moveOwnFileTo (const juce::File& file, const juce::File& target, const juce::String& what)
{
    if (! file.replaceFileIn (target))
        fail (1, "cannot move the finished " + what + " to " + target.getFullPathName());
    for (auto& own : ownFiles)
        if (own.inUse != 0 && own.file == file)
            own.inUse = 0;
}

// The plug-in's own state block, as the Standalone's "Save current state...", korvel-state and
// a host's project hold it, or nothing.
bool isPluginBlock (const juce::MemoryBlock& block)
{
    return korvel::pluginStateFromBlock (block.getData(), (int) block.getSize()) != nullptr;
}

// Where the plug-in's block (base64) sits in a state JUCE's LV2 host saves: between the state
// string's opening and closing quote, or nothing.
std::optional<juce::Range<int>> lv2BlockText (const juce::String& state)
{
    const auto key = juce::String (":StateString> \"");
    const auto at = state.indexOf (key);
    if (at < 0)
        return std::nullopt;
    const auto start = at + key.length();
    const auto end = state.indexOfChar (start, '"');
    return end < 0 ? std::nullopt : std::optional<juce::Range<int>> ({ start, end });
}

// The plug-in's block inside a state that --save-state wrote for either format (the VST3's
// component state, or the LV2's state string), or nothing.
std::optional<juce::MemoryBlock> blockInsideHostState (const juce::MemoryBlock& data, juce::String& format)
{
    if (const auto xml = korvel::xmlFromStateBlock (data.getData(), (int) data.getSize()); xml != nullptr && xml->hasTagName ("VST3PluginState"))
    {
        format = "a VST3";
        return korvel::blockFromBase64 (xml->getChildElementAllSubText ("IComponent", {}));
    }

    const auto utf8 = korvel::strictUtf8Text (static_cast<const char*> (data.getData()), data.getSize());
    if (! utf8.has_value())
        return std::nullopt;
    const auto& text = *utf8;
    const auto blockText = lv2BlockText (text);
    if (! text.contains ("appliesTo") || ! blockText.has_value())
        return std::nullopt;
    format = "an LV2";
    return korvel::blockFromBase64 (text.substring (blockText->getStart(), blockText->getEnd()));
}

// The hosted instance's own state with the plug-in's block put in the place its format keeps it.
juce::MemoryBlock hostStateHolding (const juce::MemoryBlock& block, juce::AudioPluginInstance& plugin, bool lv2)
{
    juce::MemoryBlock current;
    plugin.getStateInformation (current);

    if (! lv2)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (current.getData(), (int) current.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            fail (1, "the VST3's own state has no component part to load a state into");
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (*xml, wrapped);
        return wrapped;
    }

    const auto text = current.toString();
    const auto blockText = lv2BlockText (text);
    if (! blockText.has_value())
        fail (1, "the LV2's own state has no state string to load a state into");
    const auto wrapped = text.replaceSection (blockText->getStart(), blockText->getLength(), block.toBase64Encoding());
    return { wrapped.toRawUTF8(), wrapped.getNumBytesAsUTF8() };
}

// A --state file made ready for the hosted format, or refused with what it is and what was
// expected: a file the plug-in would ignore must never render at the defaults unnoticed.
juce::MemoryBlock stateToLoad (const juce::File& file, juce::AudioPluginInstance& plugin, bool lv2)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        fail (2, "the state file " + name + " is a folder");
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        fail (2, "cannot read the state file " + name + (file.exists() ? ": " + whyUnreadable (file) : juce::String (": no such file")));

    const auto loaded = juce::String (lv2 ? "LV2" : "VST3");
    const auto expected = "; expected a KORVEL V2 state saved by the Standalone, by korvel-state or by --save-state"
                          + juce::String (lv2 ? " --lv2" : " (without --lv2)");
    if (data.isEmpty())
        fail (2, "the state file " + name + " is empty" + expected);
    if (isPluginBlock (data))
        return hostStateHolding (data, plugin, lv2);

    juce::String format;
    const auto inner = blockInsideHostState (data, format);
    if (format.isEmpty())
        fail (2, name + " is not a KORVEL V2 state" + expected);
    if (! inner.has_value())
        fail (2, name + " is " + format + " state whose saved block is damaged" + expected);
    if (! isPluginBlock (*inner))
        fail (2, name + " is " + format + " state of another plug-in" + expected);
    if (! format.endsWith (loaded))
        fail (2, name + " is " + format + " host's state, and the " + loaded + " is loaded" + expected);
    return hostStateHolding (*inner, plugin, lv2);
}

// JUCE writes a mono or stereo float WAV with the 16-byte format chunk of PCM data, but data
// that is not PCM needs the format chunk's extension size and a fact chunk, or readers such as
// sox warn. Both fit in the padding JUCE leaves before the format chunk; a header laid out in
// any other way (an RF64 file already has the long form) is left as it is.
bool giveFloatWavItsFullHeader (const juce::File& file, juce::int64 frames)
{
    // JUCE's layout: the RIFF header, a JUNK chunk that keeps room for an RF64 header, then the
    // 16-byte format chunk. What is rewritten is the span from the JUNK chunk to the data chunk.
    constexpr int chunkHeader = 8, junkAt = 12, junkSize = 52;
    constexpr int formatAt = junkAt + chunkHeader + junkSize, formatSize = 16, formatBodyAt = formatAt + chunkHeader;
    constexpr int spanEnd = formatBodyAt + formatSize, span = spanEnd - junkAt;
    constexpr short floatFormatTag = 3;
    // The new span: the format chunk with its extension size (18 bytes), a fact chunk holding the
    // frame count, and a JUNK chunk filling the rest.
    constexpr int longFormatSize = formatSize + 2, factSize = 4;
    constexpr int junkLeft = span - (chunkHeader + longFormatSize) - (chunkHeader + factSize) - chunkHeader;

    juce::MemoryBlock header;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || in.readIntoMemoryBlock (header, spanEnd) != spanEnd)
            return false;
    }
    const auto* h = static_cast<const char*> (header.getData());
    const auto word = [h] (int at) { return (int) juce::ByteOrder::littleEndianInt (h + at); };
    const auto padded = std::memcmp (h + junkAt, "JUNK", 4) == 0 && word (junkAt + 4) == junkSize && std::memcmp (h + formatAt, "fmt ", 4) == 0
                        && word (formatAt + 4) == formatSize && (short) juce::ByteOrder::littleEndianShort (h + formatBodyAt) == floatFormatTag;
    if (! padded || frames > 0xffffffff)
        return true;

    juce::MemoryOutputStream mended;
    mended.write ("fmt ", 4);
    mended.writeInt (longFormatSize);
    mended.write (h + formatBodyAt, formatSize);
    mended.writeShort (0); // no extension beyond the size field
    mended.write ("fact", 4);
    mended.writeInt (factSize);
    mended.writeInt ((int) (juce::uint32) frames);
    mended.write ("JUNK", 4);
    mended.writeInt (junkLeft);
    mended.writeRepeatedByte (0, junkLeft);
    jassert (mended.getDataSize() == span);

    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (junkAt) && out.write (mended.getData(), mended.getDataSize()) && (out.flush(), out.getStatus().wasOk());
}

int render (const Options& o)
{
    checkInput (o.input);
    const auto outputType = checkOutput (o);
    checkStateOutput (o);
    // Every file this run writes is made now, before anything is rendered: a folder that cannot
    // take it is found before an hour of work, and nothing of the user's is touched until the
    // finished files replace OUT and the state file at the very end.
    const auto temporary = createOwnFile (o.output);
    const auto temporaryState = o.stateOut == juce::File() ? juce::File() : createOwnFile (o.stateOut);

    juce::String problem;
    auto input = korvel::openInputAudio ([&] { return std::make_unique<juce::FileInputStream> (o.input); }, o.input.getFileName(), problem);
    if (input.reader == nullptr)
        fail (2, problem);

    auto& reader = input.reader;
    const auto channels = input.channels;
    const auto rate = input.rate;
    // Only what the file holds: a header that promises more would otherwise be padded with silence.
    const auto length = input.framesHeld;
    if (input.isTruncated())
        std::cerr << "korvel-render: warning: " << o.input.getFileName() << " is cut short: its header promises "
                  << input.framesPromised << " frames, it holds " << input.framesHeld << "; rendering those" << std::endl;

    const auto bundle = o.plugin == juce::File() ? defaultPlugin (o.lv2) : o.plugin;
    const auto lv2 = o.lv2 || bundle.getFileExtension() == ".lv2";
    auto plugin = loadPlugin (bundle, lv2, rate, o.block);

    // A mono file runs on a mono instance where the format offers one; else both channels carry it.
    // The layout is always set, as a host does, rather than trusting how an instance starts.
    const auto layoutOf = [] (const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    };
    auto processChannels = 1;
    if (channels == 2 || ! plugin->setBusesLayout (layoutOf (juce::AudioChannelSet::mono())))
    {
        if (! plugin->setBusesLayout (layoutOf (juce::AudioChannelSet::stereo())))
            fail (1, "the plug-in refuses a stereo layout");
        processChannels = 2;
    }
    plugin->setRateAndBufferSizeDetails (rate, o.block);
    plugin->prepareToPlay (rate, o.block);

    if (o.stateIn != juce::File())
    {
        const auto state = stateToLoad (o.stateIn, *plugin, lv2);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [option, text] : o.parameters)
    {
        const auto* entry = entryFor (option);
        auto* param = findParameter (*plugin, entry->name);
        if (param == nullptr)
            fail (1, juce::String ("the plug-in has no parameter \"") + entry->name + "\"");
        param->setValueNotifyingHost (normalisedValue (*entry, text, *param));
    }

    // The wrappers pass changes on at the next block (LV2) or message (VST3 latency).
    juce::AudioBuffer<float> buffer (processChannels, o.block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        pumpMessages();
    }

    const auto latency = plugin->getLatencySamples();
    const auto skip = o.compensate ? (juce::int64) latency : 0;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (! stream->openedOk() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
            fail (1, "cannot write " + o.output.getFullPathName() + ": " + stream->getStatus().getErrorMessage());
        const auto flacCompression = 5; // FLAC's own default; the other formats have no choice
        writer.reset (outputType.format->createWriterFor (stream.get(), rate, (unsigned int) channels, o.floatOutput ? 32 : 24, {},
                                                          outputType.kind == OutputType::Kind::flac ? flacCompression : 0));
        if (writer == nullptr)
            fail (1, "cannot write a " + juce::String (channels) + "-channel " + outputType.name() + " file at " + juce::String (rate) + " Hz");
        stream.release();
    }

    Meter in, out;
    Progress progress (length, rate);
    juce::AudioBuffer<float> io (channels, o.block);
    float lastBlockLevel = 0.0f;

    // Feed the input, then as much silence as the latency, and drop the first `skip` samples.
    for (juce::int64 pos = 0, written = 0; written < length; pos += o.block)
    {
        const auto n = (int) std::min<juce::int64> (o.block, std::max<juce::int64> (0, length - pos));
        io.clear();
        if (n > 0 && ! reader->read (&io, 0, n, pos, true, channels > 1))
            fail (1, "cannot read " + o.input.getFullPathName() + " at sample " + juce::String (pos));
        in.add (io, 0, n);

        for (int c = 0; c < processChannels; ++c)
            buffer.copyFrom (c, 0, io, std::min (c, channels - 1), 0, o.block);
        plugin->processBlock (buffer, midi);

        const auto start = (int) std::clamp<juce::int64> (skip - pos, 0, o.block);
        const auto count = (int) std::min<juce::int64> (o.block - start, length - written);
        if (count > 0)
        {
            for (int c = 0; c < channels; ++c)
                io.copyFrom (c, 0, buffer, c, start, count);
            out.add (io, 0, count);
            Meter block;
            block.add (io, 0, count);
            lastBlockLevel = (float) std::sqrt (block.sumOfSquares / (double) block.count);
            if (! writer->writeFromAudioSampleBuffer (io, 0, count))
                fail (1, "cannot write " + o.output.getFullPathName());
            written += count;
        }
        progress.update (written);
    }

    writer.reset();
    if (o.floatOutput && ! giveFloatWavItsFullHeader (temporary, length))
        fail (1, "cannot finish the header of " + o.output.getFullPathName());
    if (o.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        juce::FileOutputStream stream (temporaryState);
        if (! stream.openedOk() || ! stream.write (state.getData(), state.getSize()) || (stream.flush(), stream.getStatus().failed()))
            fail (1, "cannot write the state file " + o.stateOut.getFullPathName());
    }

    moveOwnFileTo (temporary, o.output, "file");
    if (o.stateOut != juce::File())
        moveOwnFileTo (temporaryState, o.stateOut, "state file");

    plugin->releaseResources();

    const auto clipped = o.floatOutput ? 0 : out.beyondFullScale;
    if (clipped > 0)
        std::cerr << "korvel-render: warning: " << clipped << " samples clipped in the " << outputType.name() << " output (out peak "
                  << juce::String (toDb (out.peak), 1) << " dBFS); --format float keeps them whole" << std::endl;

    const auto& description = plugin->getPluginDescription();
    std::cout << o.output.getFileName() << ": in " << in.describe() << "; out " << out.describe() << (clipped > 0 ? ", clipped" : "")
              << "; latency " << latency << " samples" << (o.compensate ? " (compensated)" : "")
              << "; LED " << korvel::ledColourName (korvel::ledStateFor (lastBlockLevel))
              << (input.isTruncated() ? "; input cut short: " + juce::String (input.framesHeld) + " of " + juce::String (input.framesPromised) + " frames" : juce::String())
              << std::endl
              << "rendered by " << (description.name + " " + description.version).trim() << " (" << description.pluginFormatName << ") from "
              << bundle.getFullPathName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string problem;
    const auto args = korvel::commandLineArguments (argc, argv, problem);
    if (! args.has_value())
    {
        std::cerr << "korvel-render: " << problem << std::endl;
        return 2;
    }

    std::signal (SIGINT, removeOwnFilesAndStop);
    std::signal (SIGTERM, removeOwnFilesAndStop);
    try
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return render (parse (*args));
    }
    catch (const Failure& f)
    {
        removeOwnFiles();
        if (f.message.isNotEmpty())
            std::cerr << "korvel-render: " << f.message << std::endl;
        return f.code;
    }
    catch (const std::bad_alloc&)
    {
        removeOwnFiles();
        std::cerr << "korvel-render: not enough memory to go on" << std::endl;
        return 1;
    }
    catch (...)
    {
        removeOwnFiles();
        std::cerr << "korvel-render: stopped by an internal failure" << std::endl;
        return 1;
    }
}
