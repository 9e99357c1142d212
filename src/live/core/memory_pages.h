#pragma once

// Large buffers (a song, a capture, decoded samples) take one page fault per
// 4 KiB page as they are first written: tens of thousands for a five-minute
// song. Backing them in advance, with transparent huge pages where the
// system allows them, takes a handful instead.

#include <cstddef>

namespace kelvane::live
{

// Asks for huge pages over the whole 2 MiB extents of [data, data + size) and
// backs its whole pages with writable memory in one call, where the platform
// can; otherwise, or when the system refuses, does nothing and the pages
// arrive as they are first written. Never changes what the memory holds.
void backWithPages (void* data, std::size_t size) noexcept;

} // namespace kelvane::live
