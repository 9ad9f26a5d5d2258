#include "transfer/blockloop.h"

#include <cstring>

#include "transfer/blocks.h"
#include "transfer/chunkwriter.h"

namespace transfer {

namespace {

// After a block's engine call: the block passed on, or why the loop ends.
// False when it ends.
bool goOn(bool ok, const char* data, std::uint32_t n, BlockPace& pace, BlockObserver* observer, LoopResult& r)
{
    if (!ok) {
        (pace.stopAsked() ? r.stopped : r.connectionFailed) = true;
        return false;
    }
    if (observer && n > 0)
        observer->passed(data, n);
    r.bytes += n;
    pace.blockDone(n);
    if (pace.stopAsked()) {
        r.stopped = true;
        return false;
    }
    return true;
}

}  // namespace

LoopResult receive(HINTERNET file, QFileDevice& to, BlockPace& pace, BlockObserver* observer)
{
    LoopResult r;
    // Blocks are collected into large pieces, which a writer of their own
    // takes to the disk while the next ones arrive; an observer reads the
    // same pieces beside it.
    ChunkWriter::Reader reader;
    if (observer)
        reader = [observer](const char* data, std::size_t n) { observer->received(data, n); };
    ChunkWriter writer(to, kDiskChunk, observer ? kDiskBuffersRead : kDiskBuffers, [] {}, std::move(reader));
    char* chunk = writer.next();
    std::size_t fill = 0;
    for (;;) {
        if (kDiskChunk - fill < kBlock) {
            writer.submit(fill);
            chunk = writer.next();
            fill = 0;
            if (!chunk) {
                r.diskFailed = true;
                break;
            }
        }
        std::uint32_t n = 0;
        pace.blockCall(true);
        const bool ok = InternetReadFile(file, chunk + fill, kBlock, &n);
        pace.blockCall(false);
        const bool more = goOn(ok, chunk + fill, n, pace, nullptr, r);
        // A block that arrived is kept, also when the loop stops after it.
        if (ok)
            fill += n;
        if (!more || n < kBlock)
            break;
    }
    if (r.diskFailed) {
        writer.abandon();
    } else {
        if (fill > 0)
            writer.submit(fill);
        r.diskFailed = !writer.finish();
    }
    return r;
}

LoopResult send(HINTERNET file, QIODevice& from, std::int64_t offset, std::int64_t length,
                std::vector<char>& buffer, BlockPace& pace, BlockObserver* observer)
{
    LoopResult r;
    buffer.resize(kDiskChunk);
    char* const chunk = buffer.data();
    std::size_t pos = 0;   // next byte to send in chunk
    std::size_t have = 0;  // bytes read into chunk
    do {
        const std::uint32_t count = offset < length - std::int64_t(kBlock) ? kBlock : std::uint32_t(length - offset);
        // The local file is read in large pieces and sent a block at a time.
        while (have - pos < count) {
            std::memmove(chunk, chunk + pos, have - pos);
            have -= pos;
            pos = 0;
            const qint64 got = from.read(chunk + have, qint64(kDiskChunk - have));
            if (got <= 0)
                break;
            have += std::size_t(got);
        }
        if (have - pos < count) {
            r.diskFailed = true;
            break;
        }
        std::uint32_t written = 0;
        pace.blockCall(true);
        const bool ok = InternetWriteFile(file, chunk + pos, count, &written);
        pace.blockCall(false);
        if (!goOn(ok, chunk + pos, count, pace, observer, r))
            break;
        pos += count;
        offset += count;
    } while (offset < length);
    return r;
}

}  // namespace transfer
