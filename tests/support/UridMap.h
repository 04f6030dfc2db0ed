#pragma once

// A host's URID map for the test hosts and the LV2 fuzzer: free of JUCE, so nothing of the
// plug-in's own framework helps it along.

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

// URIs are numbered in the order they are first asked for, from 1.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    static LV2_URID mapCallback (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); }
    static const char* unmapCallback (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); }

private:
    std::vector<std::string> uris;
};
