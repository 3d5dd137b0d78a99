#pragma once

namespace morvane::hostwindow
{
// Asks the top-level window that holds a plug-in window to shrink by as much as the host's container
// of the plug-in window is larger than width x height (physical pixels). Hosts grow their window when a
// plug-in asks for more room but do not shrink it when it asks for less, and then size the plug-in
// back up to their container. Does nothing for a window that is itself the top level, and nothing off
// X11. Returns true when a smaller size was asked for. Message thread only.
bool shrinkHostWindow (unsigned long nativeWindow, int width, int height);
} // namespace morvane::hostwindow
