#pragma once
// How a transfer moves a file's bytes: the engine is asked for, and handed,
// blocks of kBlock bytes (the figures count each); downloads reach the disk
// in pieces of kDiskChunk bytes, kDiskBuffers of them under way at a time —
// few and small enough that a piece is still in the processor's cache when
// the writer takes it, which matters more here than riding out a slow disk
// with more of them; uploads read their file in pieces of kDiskChunk.

#include <cstddef>
#include <cstdint>

namespace transfer {

inline constexpr std::uint32_t kBlock = 1024;
inline constexpr std::size_t kDiskChunk = 64 * 1024;
inline constexpr int kDiskBuffers = 8;
// With an observer reading the pieces beside the writer (a checksum), more
// of them, so a moment's delay of either thread does not stop the transfer.
inline constexpr int kDiskBuffersRead = 32;

}  // namespace transfer
