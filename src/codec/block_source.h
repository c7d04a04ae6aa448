// The blocks of a solid stream in stream order, for the extract and test
// drivers: decoded on the calling thread alone, or by worker threads.
#pragma once

#include <cstdint>
#include <memory>

#include "stream/stream.h"
#include "stream/volume_stream.h"

namespace unqbz {

// What a run decodes, and how.
struct BlockSourceSetup {
    uint32_t maxBlock = 0;
    uint32_t modelLevel = 0;
    uint32_t dataCheckMethod = 0;   // the digest of each block's coded form (0: none)
    uint32_t blockCheckMethod = 0;  // the digest of its decoded bytes, stored behind it (0: none)
    // Worker threads: 0 for the default (planDecoding), 1 to decode on the
    // calling thread alone, up to kMaxThreads.
    uint32_t threads = 0;
    // Read each block and check its data digest without decoding it (the
    // quick test); always on the calling thread.
    bool headerOnly = false;
    // The volume layer under the input of a split archive, or none: worker
    // threads read a further volume only when the calling thread has come to
    // the block that needs it, as it would without them.
    VolumeStream* volumes = nullptr;
};

// The threads a run uses and what their buffers take.
struct DecodingPlan {
    uint32_t threads = 1;   // 1: everything on the calling thread
    uint32_t decoders = 1;  // blocks decoded at the same time
    uint32_t slots = 1;     // blocks in memory at the same time
    uint64_t bufferBytes = 0;
};

inline constexpr uint32_t kMaxThreads = 256;

// threads 0: one per online processor, lowered so that the buffers of the
// blocks in flight take at most a quarter of the physical memory (1 thread
// when even two blocks would not fit). A number asked for is kept (at most
// kMaxThreads); only the blocks decoded at once are lowered to that bound.
// Within the bound, up to one more block per decoder is read ahead, so that
// the workers can take the long blocks first.
DecodingPlan planDecoding(uint32_t maxBlock, uint32_t modelLevel, uint32_t threads);
// The same for a machine of the given processors and bound on the buffers.
DecodingPlan planDecodingWithin(uint32_t maxBlock, uint32_t modelLevel, uint32_t threads, uint32_t processors,
                                uint64_t bound);
// The decoders' buffers of a plan with the given threads and blocks in flight
// (for threads 1, those of the single-threaded decoder).
uint64_t decodingBufferBytes(uint32_t maxBlock, uint32_t threads, uint32_t decoders, uint32_t slots);

// One solid stream's blocks. Every call comes from the thread that made the
// source; worker threads, if any, live from begin to wipe or destruction.
class BlockSource {
public:
    virtual ~BlockSource() = default;

    // 0, or -1 when the decoder cannot be set up. Call once before the first block.
    virtual int begin() = 0;
    // The next block, with SolidDecoder::decodeBlock's results (headerOnly
    // as set up). After a result <= 0 no further block is asked for.
    virtual int32_t decodeBlock() = 0;
    // The bytes of the last block, valid until the next decodeBlock.
    virtual const uint8_t* output() const = 0;

    // Whether the stream stores a digest of each block's decoded bytes.
    virtual bool hasBlockCheck() const = 0;
    // After a block: reads the stored digest of its decoded bytes and tells
    // whether it differs from theirs.
    virtual bool blockDigestDiffers() = 0;
    // The quick test's form: reads the stored digest and drops it.
    virtual void skipBlockDigest() = 0;
    // The input's error flags as they stood when the last block was read (and
    // its stored digest, once blockDigestDiffers or skipBlockDigest read it).
    virtual uint32_t inputError() = 0;

    // After decodeBlock returned 0: 0 when the stored end value matches, -1 otherwise.
    virtual int verifyEnd() = 0;
    // Ends any worker threads and zeroes every block buffer, link array,
    // header bit buffer and the long-range ring. No block is asked for after it.
    virtual void wipe() = 0;
    // For an encrypted archive: every buffer of decoded data is overwritten
    // by a fatal signal from now on and wiped when the source goes.
    virtual void keepSecret() = 0;
};

// The source for a run: SolidDecoder on the calling thread when the plan has
// one thread (or headerOnly), a BlockPipeline otherwise. Throws -1 or
// std::bad_alloc as SolidDecoder's constructor does.
std::unique_ptr<BlockSource> openBlockSource(Stream& input, const BlockSourceSetup& setup);

}  // namespace unqbz
