// Opens the LV2's editor as a host does, in an X window of its own, passing the scale factor it
// is given (any float, "nan" and "inf" too), and prints the size the editor asks its host for:
// "WIDTH HEIGHT", or "none".
//   lv2-ui-scale UI_BINARY BUNDLE_FOLDER SCALE   (under Xvfb)
#include "UridMap.h"
#include "WindowManagerAtoms.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// Both stay at -1 when the editor is created without calling resize, and the output is then "-1
// -1"; "none" is kept for an editor that fails to instantiate.
int askedWidth = -1, askedHeight = -1;

// If the editor asks more than once, the last size wins. Returning 0 tells it that the request was
// accepted.
int resize (LV2UI_Feature_Handle, int width, int height)
{
    askedWidth = width;
    askedHeight = height;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: lv2-ui-scale UI_BINARY BUNDLE_FOLDER SCALE\n");
        return 2;
    }
    korvel::makeWindowManagerAtoms();
    auto* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto getDescriptor = library != nullptr ? reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor")) : nullptr;
    const auto* descriptor = getDescriptor != nullptr ? getDescriptor (0) : nullptr;
    auto* display = XOpenDisplay (nullptr);
    if (descriptor == nullptr || display == nullptr)
    {
        std::fprintf (stderr, "lv2-ui-scale: %s\n", descriptor == nullptr ? dlerror() : "no X display");
        return 1;
    }
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 400, 100, 0, 0, 0);
    XMapWindow (display, parent);
    // Waits until the server has handled the window's creation, so that its id is valid even on
    // another connection the editor may open.
    XSync (display, False);

    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::mapCallback };
    // strtof itself reads "nan" and "inf", and gives 0 for text without a number. The option below
    // holds this variable's address, not a copy, so it must stay alive while the editor may read
    // it.
    const float scale = std::strtof (argv[3], nullptr);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_UI__scaleFactor), sizeof (float), urids.map (LV2_ATOM__Float), &scale },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2UI_Resize resizeFeature { nullptr, resize };
    // The parent feature's data is the window id itself cast to a pointer, not the address of a
    // variable holding it.
    const LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) },
        parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) }, resizeFeatureEntry { LV2_UI__resize, &resizeFeature };
    const LV2_Feature* const features[] = { &mapFeature, &optionsFeature, &parentFeature, &resizeFeatureEntry, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* handle = descriptor->instantiate (
        descriptor, KORVEL_LV2_URI, argv[2], [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr, &widget, features);
    if (handle == nullptr)
    {
        std::printf ("none\n");
        return 1;
    }
    std::printf ("%d %d\n", askedWidth, askedHeight);
    // The editor goes first, while its parent window and the display still exist.
    descriptor->cleanup (handle);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return 0;
}
