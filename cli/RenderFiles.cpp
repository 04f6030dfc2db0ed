#include "RenderFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if JUCE_WINDOWS
#include <io.h>
#endif

namespace korvel::render
{
namespace
{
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

} // namespace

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

juce::String OutputType::name() const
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

namespace
{
extern "C" void removeOwnFilesAndStop (int signalNumber)
{
    removeOwnFiles();
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void removeOwnFilesOnSignals()
{
    std::signal (SIGINT, removeOwnFilesAndStop);
    std::signal (SIGTERM, removeOwnFilesAndStop);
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
        // The path's bytes as they are: copyToUTF8 re-encodes what is not UTF-8 (a folder's name
        // may hold any bytes).
        std::memcpy (own.path.data(), path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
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

} // namespace korvel::render
