/*
 * On X11 systems, shrinks the host's top-level window by as much as the plug-in window's parent is
 * larger than the requested size. libX11 is loaded once into a function-local static, whose
 * constructor resolves eight functions and opens a display connection. If any of those steps
 * fails, display stays null and every call returns false. shrinkHostWindow reads the parent's
 * size, walks up the window tree to find the top level, resizes that by the same difference and
 * flushes. On other platforms the function does nothing and returns false.
 */
#include "editor/HostWindow.h"

#if defined(__linux__) || defined(__FreeBSD__)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <dlfcn.h>
#include <type_traits>

namespace morvane::hostwindow
{
namespace
{
    // libX11 is opened at run time, as the framework itself does, so the plug-in needs no link to it.
    struct X11
    {
        Display* (*openDisplay) (const char*) = nullptr;
        Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
        int (*xFree) (void*) = nullptr;
        Status (*getAttributes) (Display*, Window, XWindowAttributes*) = nullptr;
        int (*resizeWindow) (Display*, Window, unsigned int, unsigned int) = nullptr;
        int (*flush) (Display*) = nullptr;
        Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
        int (*getProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                            unsigned long*, unsigned char**) = nullptr;
        Display* display = nullptr;
        Atom wmState = 0;

        X11()
        {
            // RTLD_LOCAL keeps the library's symbols out of the global namespace. The handle is
            // never closed, so the library stays loaded for the life of the process.
            auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            if (lib == nullptr)
                return;

            const auto load = [lib] (auto& fn, const char* name)
            { fn = reinterpret_cast<std::remove_reference_t<decltype (fn)>> (dlsym (lib, name)); return fn != nullptr; };

            // The && chain stops at the first missing symbol; display then stays null, which
            // shrinkHostWindow checks before using any pointer.
            if (load (openDisplay, "XOpenDisplay") && load (queryTree, "XQueryTree") && load (xFree, "XFree")
                && load (getAttributes, "XGetWindowAttributes") && load (resizeWindow, "XResizeWindow")
                && load (flush, "XFlush") && load (internAtom, "XInternAtom") && load (getProperty, "XGetWindowProperty"))
            {
                // A null name makes Xlib open the display named by the DISPLAY environment
                // variable, on a connection of its own.
                display = openDisplay (nullptr);
                if (display != nullptr)
                    wmState = internAtom (display, "WM_STATE", False);
            }
        }

        bool parentOf (Window w, Window& parent, Window& root) const
        {
            Window* children = nullptr;
            unsigned int count = 0;
            // XQueryTree returns zero on failure, and the child list it allocates must be released
            // with XFree.
            if (queryTree (display, w, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                xFree (children);
            return true;
        }

        bool isClientTopLevel (Window w) const
        {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Window managers set WM_STATE on the windows they manage as clients. A result of type
            // None means the property is absent.
            const auto result = getProperty (display, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &items,
                                             &after, &data);
            if (data != nullptr)
                xFree (data);
            return result == Success && type != None;
        }
    };

    X11& x11()
    {
        // Built on the first call only; C++ guarantees the construction of a function-local static
        // happens once.
        static X11 instance;
        return instance;
    }
} // namespace

bool shrinkHostWindow (unsigned long nativeWindow, int width, int height)
{
    auto& x = x11();
    const auto window = (Window) nativeWindow;
    if (x.display == nullptr || window == 0 || width <= 0 || height <= 0)
        return false;

    Window parent = 0, root = 0;
    // A window with no parent, or one directly under the root, has no host container to measure.
    if (! x.parentOf (window, parent, root) || parent == 0 || parent == root)
        return false;

    XWindowAttributes container {};
    if (x.getAttributes (x.display, parent, &container) == 0)
        return false;
    // Each axis only shrinks. With a container of 800x600 and a request for 700x650, dx = 100 and
    // dy = 0.
    const int dx = std::max (0, container.width - width);
    const int dy = std::max (0, container.height - height);
    if (dx == 0 && dy == 0)
        return false;

    // The host's top level: the outermost ancestor a window manager knows as a client, or without a
    // window manager the child of the root.
    Window top = parent, managed = 0;
    // Climbs until the parent query fails or the root's child is reached. managed ends up as the
    // outermost window carrying WM_STATE.
    for (Window w = parent;;)
    {
        if (x.isClientTopLevel (w))
            managed = w;
        Window p = 0, r = 0;
        if (! x.parentOf (w, p, r) || p == 0 || p == r)
        {
            top = w;
            break;
        }
        w = p;
    }
    if (managed != 0)
        top = managed;
    if (top == window)
        return false;

    XWindowAttributes outer {};
    if (x.getAttributes (x.display, top, &outer) == 0)
        return false;
    // The new size is kept at 1 pixel or more, since X does not accept a zero dimension. An outer
    // window of 1000x700 with dx = 100 becomes 900x700.
    x.resizeWindow (x.display, top, (unsigned int) std::max (1, outer.width - dx),
                    (unsigned int) std::max (1, outer.height - dy));
    // Sends the queued request now instead of waiting for the next Xlib call on this connection.
    x.flush (x.display);
    return true;
}
} // namespace morvane::hostwindow

#else

namespace morvane::hostwindow
{
// Off X11 there is no host window to resize.
bool shrinkHostWindow (unsigned long, int, int)
{
    return false;
}
} // namespace morvane::hostwindow

#endif
