// The solid stream decoded by worker threads: blocks side by side, and the
// inverse BWT of a large block shared out, delivered in stream order with the
// results of the single-threaded decoder.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/block_source.h"
#include "codec/solid_decoder.h"
#include "codec/task_runner.h"
#include "crypto/checksum.h"
#include "platform/large_buffer.h"
#include "platform/secret_memory.h"
#include "stream/stream.h"
#include "transforms/long_range.h"

namespace unqbz {

// Three kinds of thread meet here:
//   - the reader (one thread) reads the framing in stream order, as
//     SolidDecoder does: each block's fields, payload and side data into a
//     slot, then the stored digest of its decoded bytes;
//   - the workers decode the slots' blocks, each with its own BlockStages
//     (links, post-BWT, LZP and sub-block decoders), and share out the inverse
//     BWT of large blocks to whichever workers are idle. At model levels 1 and
//     2 the long-range history spans blocks: a worker decodes its block's
//     sub-blocks ahead (BlockDecoder::decodeAhead). When the block's turn
//     has come (every earlier block is through the history) it finishes the
//     block at once; otherwise the block is parked and the worker takes the
//     next one, and the first worker free once the turn comes finishes it;
//   - the caller takes the blocks in stream order and hands them on while the
//     workers decode the next ones.
// A block's result is the one SolidDecoder gives for it, so the first block
// that fails in stream order decides; no block behind it is handed out. The
// reader may run ahead of the caller by the free slots, but it opens a
// further volume of a split archive only once the caller has come to the
// block (or stored digest) that needs it, so that questions, the volume that
// a failure names and everything else the caller shows come as they would
// without threads.
//
// Invariants, under mutex_:
//   - inFlight_ holds the slots of blocks read or being read, in stream
//     order; the caller's current block is not among them;
//   - a slot is in at most one of freeSlots_, jobs_ and inFlight_ (jobs_
//     slots are in inFlight_ too);
//   - turn_ is the number of the block whose history work may run: every
//     block before it has been through the history (or one of them failed);
//   - due_, when set, is the parked block numbered turn_; no worker holds it.
//     A parked block is never behind a failed one: the failure ends it.
class BlockPipeline final : public BlockSource {
public:
    // Slots beyond the blocks decoded at once: one the caller hands on, one
    // the reader fills. With a long-range history as many again hold blocks
    // parked for their turn, so that one slow block does not stop the workers.
    static constexpr uint32_t kSpareSlots = 2;
    static constexpr uint32_t slotsFor(uint32_t decoders, bool history) {
        return (history ? 2 * decoders : decoders) + kSpareSlots;
    }
    // Beyond those, a block read ahead per decoder where memory allows, so
    // that the workers may take the long blocks first.
    static constexpr uint32_t mostSlotsFor(uint32_t decoders, bool history) {
        return slotsFor(decoders, history) + decoders;
    }
    // Memory of one decoder (links and tables) and of one slot (two buffers).
    static uint64_t decoderBytes(uint32_t maxBlock);
    static uint64_t slotBytes(uint32_t maxBlock);

    // plan: threads 2 to kMaxThreads, decoders 1 to threads, slots. The first
    // slot and decoder are made here, the others when first needed (and
    // never, when memory runs out then). Throws -1 as SolidDecoder does.
    BlockPipeline(Stream& input, const BlockSourceSetup& setup, const DecodingPlan& plan);
    ~BlockPipeline() override;
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Starts the threads. 0, or -1 when the size model cannot be set up or a
    // thread cannot be started.
    int begin() override;
    int32_t decodeBlock() override;
    const uint8_t* output() const override { return output_; }

    bool hasBlockCheck() const override { return blockDigestLength_ != 0; }
    bool blockDigestDiffers() override;
    void skipBlockDigest() override;
    uint32_t inputError() override;

    int verifyEnd() override;
    void wipe() override;
    void keepSecret() override;

private:
    struct Slot;
    struct Decoder;
    struct SharedTask;
    class Helpers;

    static constexpr int32_t kAbandoned = SolidDecoder::kCorrupt;
    // decodeSlot's word for a block parked to wait for its turn: no result yet.
    static constexpr int32_t kParked = INT32_MIN;

    // Reader thread.
    void readBlocks();
    Slot* takeFreeSlot(uint64_t number);
    // The gate the volume layer asks before a further volume: waits until the
    // caller has come to the point being read. False when the run stops.
    bool mayOpenVolume();
    // Worker threads.
    void work(uint32_t index);
    // The worker's decoder, made when it first needs one; null when no
    // memory is left for it. Called and returns with the lock held.
    Decoder* decoderFor(uint32_t index, std::unique_lock<std::mutex>& lock);
    // Under mutex_, with jobs_ not empty: the block a worker takes next. The
    // earliest, when every block before it is decoded (the caller soon waits
    // for it); otherwise the longest payload, since decoding takes about as
    // long as the payload is long and a long block taken last holds up the
    // end of the run.
    std::deque<Slot*>::iterator nextJob();
    int32_t decodeSlot(Decoder& decoder, Slot& slot);
    // The history work of a block walked ahead in full, once its turn has come.
    int32_t finishInTurn(Decoder& decoder, Slot& slot);
    // The result of a block whose sub-blocks gave m bytes in block.
    int32_t blockResult(Decoder& decoder, Slot& slot, uint32_t m, uint8_t* block);
    // Keeps the walk with the block (dst and spare are finishAhead's) and
    // parks it unless its turn has come or an earlier block failed; true when
    // parked.
    bool park(Slot& slot, std::vector<AheadSubBlock>& subBlocks, uint8_t* dst, uint8_t* spare);
    // Under mutex_, with the lock released while it runs: the due block
    // finished on this worker's decoder.
    void finishDue(Decoder& decoder, std::unique_lock<std::mutex>& lock);
    bool awaitTurn(Decoder& decoder, uint64_t number);
    void passTurn(uint64_t number);
    void finishSlot(Slot& slot, int32_t result);
    void share(uint32_t count, const std::function<void(uint32_t)>& task);
    // Runs items of task until none are left; returns how many it ran.
    static uint32_t runItems(SharedTask& task);
    // Under mutex_: a shared task with items left, or null; help runs its
    // items with the lock released.
    SharedTask* openTask();
    void help(SharedTask& task, std::unique_lock<std::mutex>& lock);
    // Ends every thread; idempotent.
    void stop();
    void cover(Slot& slot);
    void cover(Decoder& decoder);
    static void scrub(Slot& slot);
    static void scrub(Decoder& decoder);
    // Under mutex_, once the reader has ended: frees a free slot, or this
    // worker's decoder when no block is left for it (scrubbed first when
    // secret), with the lock released meanwhile, so that less memory is left
    // to go at the end. False when there is nothing to free.
    bool releaseUnneeded(uint32_t index, std::unique_lock<std::mutex>& lock);

    Stream& input_;
    BlockSourceSetup setup_;
    DecodingPlan plan_;
    uint32_t blockDigestLength_;
    BlockFramer framer_;
    std::unique_ptr<LongRangeHistory> history_;

    std::mutex mutex_;
    std::condition_variable readerWake_;  // a slot freed, the caller moved on, the run stops
    std::condition_variable workWake_;    // a block to decode, a task to share, the run stops
    std::condition_variable callerWake_;  // a block done, a stored digest read
    std::condition_variable turnWake_;    // a turn passed, a block failed, a task to share, the run stops
    std::condition_variable taskWake_;    // items of a shared task done

    std::vector<std::unique_ptr<Slot>> slots_;  // null once freed
    std::vector<Slot*> freeSlots_;
    std::deque<Slot*> inFlight_;
    std::deque<Slot*> jobs_;
    std::vector<std::unique_ptr<Decoder>> decoders_;  // by worker; null until that worker decodes, and once freed
    // By worker: it decodes no more, since its decoder could not be made or
    // was freed.
    std::vector<bool> cannotDecode_;
    uint32_t slotLimit_;                              // lowered when a slot cannot be made
    std::vector<SharedTask*> tasks_;
    bool stopping_ = false;
    bool readerEnded_ = false;  // the reader takes no further slot
    std::atomic<bool> stopFlag_{false};  // stopping_, for the workers between stages
    uint64_t firstFailure_ = UINT64_MAX;  // the earliest block known to fail
    uint32_t decoding_ = 0;  // workers in decodeSlot
    uint64_t turn_ = 0;
    Slot* due_ = nullptr;
    // Points of the run, 2k + 1 for block k's framing and 2k + 2 for its
    // stored digest: how far the caller has come (0 before its first
    // block), and what the reader reads.
    static uint64_t framingPoint(uint64_t block) { return 2 * block + 1; }
    static uint64_t digestPoint(uint64_t block) { return 2 * block + 2; }
    uint64_t callerPoint_ = 0;
    uint64_t readerPoint_ = 0;

    Slot* current_ = nullptr;  // the caller's block
    uint64_t nextBlock_ = 0;   // the caller's next block number
    bool digestTaken_ = false; // the caller read the current block's stored digest
    const uint8_t* output_ = nullptr;
    bool secret_ = false;

    std::thread reader_;
    std::vector<std::thread> workers_;
};

}  // namespace unqbz
