#pragma once
// The two loops that move a file's bytes between an open remote file (the
// engine's handle) and the disk, a block of kBlock bytes at a time
// (transfer/blocks.h): receive() for a download, send() for an upload. The
// transfer worker and the benchmarks run these same loops, so what is
// measured is what a user gets.
//
// What happens around each block belongs to the caller (BlockPace): the
// figures, the speed limit's wait, the Cancel asked between blocks, and the
// mark that the engine call is running (the worker's wait hook closes the
// file then, rather than asking the request to stop). Something that wants
// to see the bytes themselves as they pass (a hash) is a BlockObserver.
//
// The loops neither open nor close the remote file: the server's final
// reply, read by the close, is the caller's to judge.

#include <QFileDevice>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "connection/wininet.h"

namespace transfer {

class BlockPace {
public:
    virtual ~BlockPace() = default;
    // Just before (true) and just after (false) each block's engine call.
    virtual void blockCall(bool /*inside*/) {}
    // A block of `bytes` has moved: the figures and the speed limit's wait.
    virtual void blockDone(std::uint32_t /*bytes*/) {}
    // Asked after each block and after a failed engine call: the file stops
    // here (a failed call then counts as stopped, not as failed).
    virtual bool stopAsked() const { return false; }
};

// Sees every byte in the order it passes. Sent to the server: each block,
// before BlockPace::blockDone for it. Received: the pieces that go to the
// disk, on a thread of the disk writer's own while the piece is written
// (the receive loop does not wait for it, and nothing is copied), all of
// them before receive() returns.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void passed(const char* data, std::size_t bytes) = 0;
    virtual void received(const char* data, std::size_t bytes) { passed(data, bytes); }
};

struct LoopResult {
    bool stopped = false;           // BlockPace::stopAsked() ended it
    bool connectionFailed = false;  // a block's read or write on the remote file failed
    bool diskFailed = false;        // the local file could not be written (receive) or read (send)
    std::uint64_t bytes = 0;        // moved by this loop
};

// Reads `file` to its end (a block shorter than kBlock) and writes what
// arrives to `to` at its current position, in pieces of kDiskChunk taken to
// the disk by a ChunkWriter while the next blocks arrive. What arrived is
// written also when the loop stops early or the connection fails, so a
// later download can continue from its end.
LoopResult receive(HINTERNET file, QFileDevice& to, BlockPace& pace, BlockObserver* observer = nullptr);

// Sends `from` from byte `offset` (where `from` stands now) to byte
// `length`, read in pieces of kDiskChunk into `buffer` (resized to that; a
// caller that sends many files keeps it between them). Nothing to send is
// one write of no bytes.
LoopResult send(HINTERNET file, QIODevice& from, std::int64_t offset, std::int64_t length,
                std::vector<char>& buffer, BlockPace& pace, BlockObserver* observer = nullptr);

}  // namespace transfer
