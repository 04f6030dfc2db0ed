// libFuzzer target: any bytes a VST3 host hands back as a saved state, given to the built VST3
// as a host gives them (IComponent::setState on a stream), so that JUCE's wrapper reads them
// before the plug-in does: its private tail at the end of the state, then the plug-in's block.
//   nothing crashes or reads outside the bytes;
//   a state refused (kResultFalse) leaves the plug-in exactly as it was (its next state is the same);
//   whatever was loaded, the state the plug-in then gives loads into it again and comes back
//   unchanged.
//
// The input's first byte says how the host hands the stream over: bit 7 whether the stream tells
// its size (JUCE then reads it at once, else in pieces until it ends), the rest the most bytes
// one read gives (0: any). The rest of the input is the state.
#include "FuzzChecks.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;
using korvel::fuzz::check;

// A host's stream over bytes it holds: reads give at most `piece` bytes; ISizeableStream only
// when `sized`.
class Stream : public IBStream,
               public ISizeableStream
{
public:
    Stream (std::vector<char> initial, bool isSized, int readPiece)
        : bytes (std::move (initial)),
          sized (isSized),
          piece (readPiece) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        if (sized && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
        {
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // on the stack: the host owns it
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        auto n = std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (piece > 0)
            n = std::min<int64> (n, piece);
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultTrue;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes <= 0)
            return numBytes == 0 ? kResultTrue : kInvalidArgument;
        if ((size_t) (position + numBytes) > bytes.size())
            bytes.resize ((size_t) (position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultTrue;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                      : (int64) bytes.size();
        if (base + pos < 0 || base + pos > (int64) bytes.size())
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        bytes.resize ((size_t) size);
        return kResultTrue;
    }

    std::vector<char> bytes;

private:
    bool sized;
    int piece;
    int64 position = 0;
};

// One instance of the built VST3's processor component, made as a host makes it.
Vst::IComponent* component()
{
    static Vst::IComponent* instance = [] {
        auto* library = dlopen (KORVEL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        check (library != nullptr, "the built VST3 does not load");
        const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        check (moduleEntry != nullptr && moduleEntry (library), "ModuleEntry fails");
        const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory"));
        auto* factory = getFactory != nullptr ? getFactory() : nullptr;
        check (factory != nullptr, "no plug-in factory");

        Vst::IComponent* made = nullptr;
        for (int32 i = 0; i < factory->countClasses() && made == nullptr; ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&made));
        }
        check (made != nullptr && made->initialize (nullptr) == kResultOk, "no processor component");
        return made;
    }();
    return instance;
}

std::vector<char> stateOf (Vst::IComponent& c)
{
    Stream out ({}, true, 0);
    check (c.getState (&out) == kResultOk, "getState fails");
    return out.bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    auto& c = *component();
    const auto before = stateOf (c);

    Stream given (std::vector<char> (data + 1, data + size), (data[0] & 0x80) != 0, data[0] & 0x7f);
    const auto result = c.setState (&given);
    const auto after = stateOf (c);
    if (result != kResultTrue)
        check (after == before, "a refused state changed the plug-in");

    Stream again (after, true, 0);
    check (c.setState (&again) == kResultTrue, "the plug-in's own state is refused");
    const auto back = stateOf (c);
    if (back != after)
        std::cerr << "given back:\n"
                  << std::string (after.begin(), after.end()) << "\nthen:\n"
                  << std::string (back.begin(), back.end()) << "\n";
    check (back == after, "the plug-in's own state does not come back unchanged");
    return 0;
}
