#include "codec/block_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/construction_error.h"
#include "platform/signals.h"

namespace unqbz {

namespace {

// The most header bits a block has (a 20-bit count) and the reader's rounding.
constexpr uint32_t kMaxHeaderBytes = (1u << 20) / 8 + BitReader::growthStep;
// A decoder's tables besides its links: the inverse BWT's segment and chunk
// tables, the post-BWT models, the sub-block decoders.
constexpr uint64_t kDecoderTables = uint64_t{4} << 20;

size_t slotBufferBytes(uint32_t maxBlock) {
    return size_t{maxBlock} + std::max(SolidDecoder::kBufferSlack, kSharedBwtSlack);
}

}  // namespace

// An encrypted archive's buffers are all covered: two a slot and the links
// of each decoder, with room left for the keys.
static_assert(2 * uint64_t{BlockPipeline::mostSlotsFor(kMaxThreads, true)} + kMaxThreads + 64 <=
              platform::SecretRegion::kRegionSlots);

// A block in flight: its framing, two block buffers and its result. The
// reader fills a slot up to queueing it (frame, header bits, errorAfterFrame);
// then a worker decodes it while the reader may still read its stored digest
// (storedBlockDigest, errorAfterDigest, digestRead); the caller reads
// everything once state is done and, for the stored digest, digestRead.
struct BlockPipeline::Slot {
    enum class State : uint32_t { free, reading, queued, decoding, parked, done };

    explicit Slot(uint32_t maxBlock)
        : a(slotBufferBytes(maxBlock), platform::Pages::small), b(slotBufferBytes(maxBlock), platform::Pages::small) {}

    platform::LargeBuffer<uint8_t> a;  // current at the start of decoding
    platform::LargeBuffer<uint8_t> b;  // other
    BitReader headerBits;
    BlockFrame frame;
    uint64_t number = 0;
    State state = State::free;
    int32_t result = 0;
    const uint8_t* output = nullptr;
    uint32_t errorAfterFrame = 0;
    uint32_t errorAfterDigest = 0;
    bool digestRead = false;
    std::array<uint8_t, SolidDecoder::kMaxDigestLength> storedBlockDigest{};
    std::array<uint8_t, SolidDecoder::kMaxDigestLength> blockDigest{};
    // The sub-blocks of a block walked ahead in full, and where finishAhead
    // takes them from and may rebuild them.
    std::vector<AheadSubBlock> subBlocks;
    uint8_t* aheadDst = nullptr;
    uint8_t* aheadSpare = nullptr;
    // Declared last, so released before the buffers go.
    std::array<platform::SecretRegion, 2> regions;
};

// One worker's decoding state.
struct BlockPipeline::Decoder {
    Decoder(const BlockSourceSetup& setup, LongRangeHistory* history)
        : stages(setup.maxBlock, setup.modelLevel, noBits, history),
          dataCheck(createChecksum(setup.dataCheckMethod)),
          blockCheck(createChecksum(setup.blockCheckMethod)) {}

    BitReader noBits;  // until a block's header bits are attached
    BlockStages stages;
    std::unique_ptr<Checksum> dataCheck;
    std::unique_ptr<Checksum> blockCheck;
    std::vector<AheadSubBlock> subBlocks;
    platform::SecretRegion region;  // over the links
};

// A TaskRunner::run in progress: its items go to whoever takes them first.
struct BlockPipeline::SharedTask {
    const std::function<void(uint32_t)>* task = nullptr;
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    uint32_t finished = 0;  // under mutex_
    uint32_t helpers = 0;   // workers running its items, under mutex_
};

class BlockPipeline::Helpers final : public TaskRunner {
public:
    explicit Helpers(BlockPipeline& pipeline) : pipeline_(pipeline) {}
    // The caller and the workers not busy with a block of their own: with
    // every worker on a block, the single-threaded walk is the faster one.
    uint32_t width() const override {
        std::lock_guard lock(pipeline_.mutex_);
        return pipeline_.plan_.threads + 1 - std::max(pipeline_.decoding_, 1u);
    }
    void run(uint32_t count, const std::function<void(uint32_t)>& task) override { pipeline_.share(count, task); }

private:
    BlockPipeline& pipeline_;
};

uint64_t BlockPipeline::decoderBytes(uint32_t maxBlock) {
    return 4 * (uint64_t{maxBlock} + SolidDecoder::kLinkSlack) + kDecoderTables;
}

uint64_t BlockPipeline::slotBytes(uint32_t maxBlock) { return 2 * uint64_t{slotBufferBytes(maxBlock)} + kMaxHeaderBytes; }

BlockPipeline::BlockPipeline(Stream& input, const BlockSourceSetup& setup, const DecodingPlan& plan)
    : input_(input),
      setup_(setup),
      plan_(plan),
      blockDigestLength_(checkMethodDigestLength(setup.blockCheckMethod)),
      framer_(setup.maxBlock, input, checkMethodDigestLength(setup.dataCheckMethod)),
      slotLimit_(plan.slots) {
    if (setup.maxBlock < SolidDecoder::kMinMaxBlock || setup.maxBlock > SolidDecoder::kMaxMaxBlock ||
        setup.modelLevel > 2 || plan.threads < 2 || plan.decoders < 1 || plan.decoders > plan.threads ||
        plan.slots < 1 || blockDigestLength_ > SolidDecoder::kMaxDigestLength)
        throw ConstructionError();
    // std::bad_alloc when memory runs out.
    history_ = LongRangeHistory::forModelLevel(setup.modelLevel);
    slots_.push_back(std::make_unique<Slot>(setup.maxBlock));
    freeSlots_.push_back(slots_.back().get());
    decoders_.resize(plan.threads);
    decoders_[0] = std::make_unique<Decoder>(setup, history_.get());
    cannotDecode_.assign(plan.threads, false);
}

BlockPipeline::~BlockPipeline() {
    stop();
    if (!secret_) return;
    for (auto& slot : slots_)
        if (slot)
            for (platform::SecretRegion& r : slot->regions) r.release();
    for (auto& decoder : decoders_)
        if (decoder) decoder->region.release();
    wipe();
}

void BlockPipeline::cover(Slot& slot) {
    slot.regions[0].cover(slot.a.data(), slot.a.size());
    slot.regions[1].cover(slot.b.data(), slot.b.size());
}

void BlockPipeline::scrub(Slot& slot) {
    platform::scrubMemory(slot.a.data(), slot.a.size());
    platform::scrubMemory(slot.b.data(), slot.b.size());
    slot.headerBits.wipe();
}

void BlockPipeline::scrub(Decoder& decoder) {
    platform::scrubMemory(decoder.stages.links(), decoder.stages.linkBytes());
}

void BlockPipeline::cover(Decoder& decoder) { decoder.region.cover(decoder.stages.links(), decoder.stages.linkBytes()); }

void BlockPipeline::keepSecret() {
    std::lock_guard lock(mutex_);
    secret_ = true;
    for (auto& slot : slots_)
        if (slot) cover(*slot);
    for (auto& decoder : decoders_)
        if (decoder) cover(*decoder);
}

int BlockPipeline::begin() {
    if (framer_.begin() != 0) return -1;
    if (setup_.volumes != nullptr) setup_.volumes->setGate([this] { return mayOpenVolume(); });
    try {
        // The interrupt and its kin stay with the caller's thread.
        platform::AsyncSignalBlock quiet;
        reader_ = std::thread(&BlockPipeline::readBlocks, this);
        for (uint32_t i = 0; i < plan_.threads; ++i) workers_.emplace_back(&BlockPipeline::work, this, i);
    } catch (const std::system_error&) {
        stop();
        return -1;
    }
    return 0;
}

void BlockPipeline::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopFlag_.store(true, std::memory_order_relaxed);
    readerWake_.notify_all();
    workWake_.notify_all();
    callerWake_.notify_all();
    turnWake_.notify_all();
    taskWake_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    if (setup_.volumes != nullptr) setup_.volumes->setGate(nullptr);
}

// ------------------------------------------------------------------ reader

BlockPipeline::Slot* BlockPipeline::takeFreeSlot(uint64_t number) {
    std::unique_lock lock(mutex_);
    Slot* slot = nullptr;
    while (slot == nullptr) {
        // Nothing behind a failed block is ever handed out.
        if (stopping_ || firstFailure_ < number) return nullptr;
        if (!freeSlots_.empty()) {
            slot = freeSlots_.back();
            freeSlots_.pop_back();
        } else if (slots_.size() < slotLimit_) {
            lock.unlock();
            std::unique_ptr<Slot> made;
            try {
                made = std::make_unique<Slot>(setup_.maxBlock);
            } catch (const std::bad_alloc&) {
            }
            lock.lock();
            if (made == nullptr) {
                slotLimit_ = static_cast<uint32_t>(slots_.size());
                continue;
            }
            if (secret_) cover(*made);
            slots_.push_back(std::move(made));
            slot = slots_.back().get();
        } else {
            readerWake_.wait(lock);
        }
    }
    slot->number = number;
    slot->state = Slot::State::reading;
    slot->result = 0;
    slot->output = nullptr;
    slot->digestRead = false;
    inFlight_.push_back(slot);
    readerPoint_ = framingPoint(number);
    return slot;
}

// The framing as SolidDecoder::decodeBlock reads it, then the stored digest
// of the block's decoded bytes as the drivers read it. A block goes to the
// workers as soon as it is framed: its stored digest may lie in a volume the
// reader must not open before the caller has the block.
void BlockPipeline::readBlocks() {
    // Once the reader has ended, idle workers free what no block needs.
    struct Ended {
        BlockPipeline& pipeline;
        ~Ended() {
            {
                std::lock_guard lock(pipeline.mutex_);
                pipeline.readerEnded_ = true;
            }
            pipeline.workWake_.notify_all();
        }
    } ended{*this};
    for (uint64_t number = 0;; ++number) {
        Slot* slot = takeFreeSlot(number);
        if (slot == nullptr) return;
        const int32_t framed = framer_.readFrame(slot->frame, slot->headerBits, slot->a.data(), slot->b.data());
        slot->errorAfterFrame = input_.error();
        {
            std::lock_guard lock(mutex_);
            if (framed > 0) {
                slot->state = Slot::State::queued;
                jobs_.push_back(slot);
                readerPoint_ = digestPoint(number);
                if (blockDigestLength_ == 0) {
                    slot->digestRead = true;
                    slot->errorAfterDigest = slot->errorAfterFrame;
                }
            } else {
                slot->digestRead = true;
                slot->errorAfterDigest = slot->errorAfterFrame;
                finishSlot(*slot, framed);
            }
        }
        if (framed <= 0) return;  // the end of the stream, or framing that failed: nothing follows
        workWake_.notify_all();
        if (blockDigestLength_ == 0) continue;

        std::array<uint8_t, SolidDecoder::kMaxDigestLength> stored{};
        for (uint32_t i = 0; i < blockDigestLength_; ++i) stored[i] = input_.nextByte();
        const uint32_t error = input_.error();
        {
            std::lock_guard lock(mutex_);
            slot->storedBlockDigest = stored;
            slot->errorAfterDigest = error;
            slot->digestRead = true;
        }
        callerWake_.notify_all();
    }
}

bool BlockPipeline::mayOpenVolume() {
    std::unique_lock lock(mutex_);
    readerWake_.wait(lock, [this] { return stopping_ || callerPoint_ >= readerPoint_; });
    return !stopping_;
}

// ------------------------------------------------------------------ workers

uint32_t BlockPipeline::runItems(SharedTask& task) {
    uint32_t done = 0;
    for (uint32_t item; (item = task.next.fetch_add(1, std::memory_order_relaxed)) < task.count; ++done)
        (*task.task)(item);
    return done;
}

void BlockPipeline::share(uint32_t count, const std::function<void(uint32_t)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return;
    }
    SharedTask shared;
    shared.task = &task;
    shared.count = count;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(&shared);
    }
    workWake_.notify_all();
    turnWake_.notify_all();
    const uint32_t done = runItems(shared);
    std::unique_lock lock(mutex_);
    tasks_.erase(std::find(tasks_.begin(), tasks_.end(), &shared));
    shared.finished += done;
    taskWake_.wait(lock, [&] { return shared.finished == shared.count && shared.helpers == 0; });
}

BlockPipeline::SharedTask* BlockPipeline::openTask() {
    const auto open = std::find_if(tasks_.begin(), tasks_.end(), [](SharedTask* t) {
        return t->next.load(std::memory_order_relaxed) < t->count;
    });
    return open != tasks_.end() ? *open : nullptr;
}

void BlockPipeline::help(SharedTask& task, std::unique_lock<std::mutex>& lock) {
    ++task.helpers;
    lock.unlock();
    const uint32_t done = runItems(task);
    lock.lock();
    task.finished += done;
    --task.helpers;
    taskWake_.notify_all();
}

BlockPipeline::Decoder* BlockPipeline::decoderFor(uint32_t index, std::unique_lock<std::mutex>& lock) {
    if (decoders_[index] != nullptr) return decoders_[index].get();
    lock.unlock();
    std::unique_ptr<Decoder> made;
    try {
        made = std::make_unique<Decoder>(setup_, history_.get());
    } catch (...) {
    }
    lock.lock();
    if (made == nullptr) {
        // No memory for another decoder: the others take the blocks.
        cannotDecode_[index] = true;
        return nullptr;
    }
    if (secret_) cover(*made);
    decoders_[index] = std::move(made);
    return decoders_[index].get();
}

void BlockPipeline::work(uint32_t index) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Items of a shared task first: they hold up a block that is
        // decoding already.
        if (SharedTask* task = openTask()) {
            help(*task, lock);
            continue;
        }
        if (stopping_) return;
        if (index >= plan_.decoders || cannotDecode_[index] || (due_ == nullptr && jobs_.empty())) {
            if (!readerEnded_ || !releaseUnneeded(index, lock)) workWake_.wait(lock);
            continue;
        }
        Decoder* decoder = decoderFor(index, lock);
        if (decoder == nullptr) {
            workWake_.notify_all();
            continue;
        }
        // The due block before any other: every later block waits for it.
        if (due_ != nullptr) {
            finishDue(*decoder, lock);
            continue;
        }
        if (jobs_.empty()) continue;  // taken while the decoder was made
        const auto job = nextJob();
        Slot* slot = *job;
        jobs_.erase(job);
        slot->state = Slot::State::decoding;
        ++decoding_;
        lock.unlock();
        int32_t result;
        try {
            result = decodeSlot(*decoder, *slot);
        } catch (const std::bad_alloc&) {
            result = SolidDecoder::kHeaderBitsFailed;  // out of memory, as when header bits cannot grow
        }
        lock.lock();
        --decoding_;
        if (result != kParked) finishSlot(*slot, result);
    }
}

std::deque<BlockPipeline::Slot*>::iterator BlockPipeline::nextJob() {
    // jobs_ is in stream order: its front is the earliest block not started.
    const auto front = std::find(inFlight_.begin(), inFlight_.end(), jobs_.front());
    const bool waitedFor = std::all_of(inFlight_.begin(), front, [](const Slot* s) {
        return s->state == Slot::State::done || s->state == Slot::State::parked;
    });
    if (waitedFor) return jobs_.begin();
    // The oldest of equals.
    return std::max_element(jobs_.begin(), jobs_.end(), [](const Slot* a, const Slot* b) {
        return a->frame.payloadLength < b->frame.payloadLength;
    });
}

bool BlockPipeline::releaseUnneeded(uint32_t index, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<Slot> slot;
    std::unique_ptr<Decoder> decoder;
    const auto waiting = [](const Slot* s) { return s->state == Slot::State::queued || s->state == Slot::State::parked; };
    if (!freeSlots_.empty()) {
        Slot* const unused = freeSlots_.back();
        freeSlots_.pop_back();
        slot = std::move(*std::find_if(slots_.begin(), slots_.end(), [unused](const auto& s) { return s.get() == unused; }));
    } else if (decoders_[index] != nullptr && jobs_.empty() && due_ == nullptr &&
               std::none_of(inFlight_.begin(), inFlight_.end(), waiting)) {
        // The blocks left are each on a worker with a decoder, which finishes
        // them and any block parked later.
        decoder = std::move(decoders_[index]);
        cannotDecode_[index] = true;
    } else {
        return false;
    }
    const bool secret = secret_;
    lock.unlock();
    if (secret && slot != nullptr) {
        for (platform::SecretRegion& r : slot->regions) r.release();
        scrub(*slot);
    }
    if (secret && decoder != nullptr) {
        decoder->region.release();
        scrub(*decoder);
    }
    slot.reset();
    decoder.reset();
    lock.lock();
    return true;
}

void BlockPipeline::finishSlot(Slot& slot, int32_t result) {
    slot.result = result;
    slot.state = Slot::State::done;
    if (result < 0) {
        firstFailure_ = std::min(firstFailure_, slot.number);
        // Nothing behind the failure is handed out, so its parked blocks end here.
        for (Slot* s : inFlight_) {
            if (s->state == Slot::State::parked && s->number > firstFailure_) {
                s->result = kAbandoned;
                s->state = Slot::State::done;
            }
        }
    }
    callerWake_.notify_all();
    turnWake_.notify_all();
    readerWake_.notify_all();
}

bool BlockPipeline::park(Slot& slot, std::vector<AheadSubBlock>& subBlocks, uint8_t* dst, uint8_t* spare) {
    slot.subBlocks.swap(subBlocks);
    slot.aheadDst = dst;
    slot.aheadSpare = spare;
    std::lock_guard lock(mutex_);
    if (stopping_ || turn_ == slot.number || firstFailure_ < slot.number) return false;
    slot.state = Slot::State::parked;
    return true;
}

void BlockPipeline::finishDue(Decoder& decoder, std::unique_lock<std::mutex>& lock) {
    Slot& slot = *due_;
    due_ = nullptr;
    slot.state = Slot::State::decoding;
    lock.unlock();
    int32_t result;
    try {
        result = finishInTurn(decoder, slot);
    } catch (const std::bad_alloc&) {
        result = SolidDecoder::kHeaderBitsFailed;
    }
    lock.lock();
    finishSlot(slot, result);
}

bool BlockPipeline::awaitTurn(Decoder& decoder, uint64_t number) {
    std::unique_lock lock(mutex_);
    while (!stopping_ && turn_ != number && firstFailure_ >= number) {
        // The wait is often for a block whose inverse BWT is being shared
        // out: its items are taken here as an idle worker takes them. A due
        // block is finished here too, since every worker may be waiting so.
        if (SharedTask* task = openTask())
            help(*task, lock);
        else if (due_ != nullptr)
            finishDue(decoder, lock);
        else
            turnWake_.wait(lock);
    }
    return !stopping_ && turn_ == number && firstFailure_ > number;
}

void BlockPipeline::passTurn(uint64_t number) {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        turn_ = number + 1;
        const auto next = std::find_if(inFlight_.begin(), inFlight_.end(), [this](const Slot* s) {
            return s->number == turn_ && s->state == Slot::State::parked;
        });
        if (next != inFlight_.end()) {
            due_ = *next;
            due = true;
        }
    }
    turnWake_.notify_all();
    if (due) workWake_.notify_all();
}

// SolidDecoder::decodeBlock from the digest check on, in the slot's buffers.
int32_t BlockPipeline::decodeSlot(Decoder& decoder, Slot& slot) {
    const BlockFrame& frame = slot.frame;
    uint8_t* current = slot.a.data();
    uint8_t* other = slot.b.data();
    const uint8_t* payload = frame.payloadLength != 0 ? other : current;
    if (decoder.dataCheck != nullptr &&
        !decoder.stages.digestMatches(*decoder.dataCheck, frame, slot.headerBits, current, payload))
        return SolidDecoder::kDigestMismatch;
    if (stopFlag_.load(std::memory_order_relaxed)) return kAbandoned;

    Helpers helpers(*this);
    uint32_t n = 0;
    if (const int32_t result = decoder.stages.decodeToSubBlocks(frame, current, other, slot.a.size(), n, &helpers);
        result != 0)
        return result;
    if (slot.errorAfterFrame != 0) return SolidDecoder::kCorrupt;
    if (stopFlag_.load(std::memory_order_relaxed)) return kAbandoned;
    decoder.stages.attachBlock(frame, slot.headerBits, current);

    BlockDecoder& dispatch = decoder.stages.blockDecoder();
    const uint32_t capacity = setup_.maxBlock + SolidDecoder::kBufferSlack;
    uint8_t* block = other;
    uint32_t m = 0;
    if (history_ == nullptr) {
        m = dispatch.decodeSubBlocks(current, n, other, capacity);
    } else {
        // A sub-block takes at least 26 header bits.
        decoder.subBlocks.reserve(frame.headerBitCount / 26 + 2);
        const AheadResult ahead = dispatch.decodeAhead(current, n, other, capacity, decoder.subBlocks);
        if (ahead == AheadResult::complete) {
            if (park(slot, decoder.subBlocks, other, current)) return kParked;
            return awaitTurn(decoder, slot.number) ? finishInTurn(decoder, slot) : kAbandoned;
        }
        if (ahead == AheadResult::again) {
            if (!awaitTurn(decoder, slot.number)) return kAbandoned;
            // Undecided ahead: the walk once more, now as SolidDecoder makes it.
            slot.headerBits.restart();
            decoder.stages.attachBlock(frame, slot.headerBits, current);
            m = dispatch.decodeSubBlocks(current, n, other, capacity);
            if (m != 0) passTurn(slot.number);
        }
    }
    return blockResult(decoder, slot, m, block);
}

int32_t BlockPipeline::finishInTurn(Decoder& decoder, Slot& slot) {
    const uint32_t capacity = setup_.maxBlock + SolidDecoder::kBufferSlack;
    uint8_t* block = slot.aheadDst;
    const uint32_t m =
        decoder.stages.blockDecoder().finishAhead(slot.subBlocks, slot.aheadDst, slot.aheadSpare, capacity, block);
    if (m != 0) passTurn(slot.number);
    return blockResult(decoder, slot, m, block);
}

int32_t BlockPipeline::blockResult(Decoder& decoder, Slot& slot, uint32_t m, uint8_t* block) {
    if (m == 0)
        return decoder.stages.blockDecoder().failure() == SubBlockFailure::unsupported ? SolidDecoder::kUnsupported
                                                                                       : SolidDecoder::kSubBlocksFailed;
    slot.output = block;
    if (decoder.blockCheck != nullptr) {
        decoder.blockCheck->reset();
        decoder.blockCheck->update(block, m);
        std::memcpy(slot.blockDigest.data(), decoder.blockCheck->finish(), blockDigestLength_);
    }
    return static_cast<int32_t>(m);
}

// ------------------------------------------------------------------ caller

int32_t BlockPipeline::decodeBlock() {
    std::unique_lock lock(mutex_);
    if (current_ != nullptr) {
        current_->state = Slot::State::free;
        freeSlots_.push_back(current_);
        current_ = nullptr;
        if (readerEnded_) workWake_.notify_one();  // a worker frees it
    }
    callerPoint_ = framingPoint(nextBlock_++);
    digestTaken_ = false;
    readerWake_.notify_all();
    callerWake_.wait(lock, [this] { return !inFlight_.empty() && inFlight_.front()->state == Slot::State::done; });
    current_ = inFlight_.front();
    inFlight_.pop_front();
    output_ = current_->output;
    return current_->result;
}

bool BlockPipeline::blockDigestDiffers() {
    std::unique_lock lock(mutex_);
    callerPoint_ = digestPoint(current_->number);
    readerWake_.notify_all();
    callerWake_.wait(lock, [this] { return current_->digestRead; });
    digestTaken_ = true;
    return std::memcmp(current_->blockDigest.data(), current_->storedBlockDigest.data(), blockDigestLength_) != 0;
}

void BlockPipeline::skipBlockDigest() {
    std::unique_lock lock(mutex_);
    callerPoint_ = digestPoint(current_->number);
    readerWake_.notify_all();
    callerWake_.wait(lock, [this] { return current_->digestRead; });
    digestTaken_ = true;
}

uint32_t BlockPipeline::inputError() {
    std::lock_guard lock(mutex_);
    return digestTaken_ ? current_->errorAfterDigest : current_->errorAfterFrame;
}

int BlockPipeline::verifyEnd() {
    // The reader has stopped at the end of the stream; the end value is read here.
    if (reader_.joinable()) reader_.join();
    if (setup_.volumes != nullptr) setup_.volumes->setGate(nullptr);
    return framer_.verifyEnd();
}

void BlockPipeline::wipe() {
    stop();
    for (auto& slot : slots_)
        if (slot) scrub(*slot);
    for (auto& decoder : decoders_)
        if (decoder) scrub(*decoder);
    if (history_ != nullptr) history_->clearRing();
}

}  // namespace unqbz
