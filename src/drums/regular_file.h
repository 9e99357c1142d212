#pragma once

// Whether a caller's path may be opened for reading at all. A FIFO, a device
// or a socket passes juce::File::existsAsFile, and opening a FIFO for reading
// blocks until some other process opens it for writing, which may be never;
// every reader of an outside file asks this first.

#include <juce_core/juce_core.h>

namespace kelvane::drums
{

// True when the path names a regular file, following symbolic links; false
// for a FIFO, a device, a socket, a directory or a path that does not exist.
// Looks at the file's type only: it never opens it.
bool isRegularFile (const juce::File& file);

} // namespace kelvane::drums
