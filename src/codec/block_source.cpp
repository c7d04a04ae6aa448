#include "codec/block_source.h"

#include <algorithm>
#include <array>

#include "codec/block_pipeline.h"
#include "codec/solid_decoder.h"
#include "crypto/checksum.h"
#include "platform/machine.h"

namespace unqbz {

namespace {

// SolidDecoder as the drivers have always used it: the stored block digests
// are read from the input right where the block ends.
class SerialBlockSource final : public BlockSource {
public:
    SerialBlockSource(Stream& input, const BlockSourceSetup& setup)
        : input_(input),
          dataCheck_(createChecksum(setup.dataCheckMethod)),
          blockCheck_(createChecksum(setup.blockCheckMethod)),
          decoder_(setup.maxBlock, setup.modelLevel, input, dataCheck_.get()),
          headerOnly_(setup.headerOnly) {}

    int begin() override { return decoder_.begin(); }
    int32_t decodeBlock() override { return length_ = decoder_.decodeBlock(headerOnly_); }
    const uint8_t* output() const override { return decoder_.output(); }

    bool hasBlockCheck() const override { return blockCheck_ != nullptr; }
    bool blockDigestDiffers() override {
        blockCheck_->reset();
        blockCheck_->update(decoder_.output(), static_cast<size_t>(length_));
        return compareStoredDigest(input_, blockCheck_->finish(), blockCheck_->digestLength());
    }
    void skipBlockDigest() override {
        std::array<uint8_t, 64> skipped;
        input_.read(skipped.data(), std::min<uint32_t>(blockCheck_->digestLength(), skipped.size()));
    }
    uint32_t inputError() override { return input_.error(); }

    int verifyEnd() override { return decoder_.verifyEnd(); }
    void wipe() override { decoder_.wipe(); }
    void keepSecret() override { decoder_.keepSecret(); }

private:
    Stream& input_;
    std::unique_ptr<Checksum> dataCheck_;
    std::unique_ptr<Checksum> blockCheck_;
    SolidDecoder decoder_;
    bool headerOnly_;
    int32_t length_ = 0;  // the last block's
};

}  // namespace

uint64_t decodingBufferBytes(uint32_t maxBlock, uint32_t threads, uint32_t decoders, uint32_t slots) {
    const uint64_t block = maxBlock;
    // As the single-threaded decoder has always counted: links of 4 bytes per
    // block byte and two block buffers.
    if (threads <= 1) return 6 * block;
    return uint64_t{decoders} * BlockPipeline::decoderBytes(maxBlock) + uint64_t{slots} * BlockPipeline::slotBytes(maxBlock);
}

DecodingPlan planDecoding(uint32_t maxBlock, uint32_t modelLevel, uint32_t threads) {
    // A system that does not tell its memory is taken to have room.
    const uint64_t memory = platform::physicalMemory();
    return planDecodingWithin(maxBlock, modelLevel, threads, platform::onlineProcessors(),
                              memory != 0 ? memory / 4 : UINT64_MAX);
}

DecodingPlan planDecodingWithin(uint32_t maxBlock, uint32_t modelLevel, uint32_t threads, uint32_t processors,
                                uint64_t bound) {
    const bool asked = threads != 0;
    const uint32_t wanted = std::min(asked ? threads : processors, kMaxThreads);
    DecodingPlan plan;
    plan.bufferBytes = decodingBufferBytes(maxBlock, 1, 1, 1);
    if (wanted <= 1) return plan;
    const auto bytesFor = [&](uint32_t decoders) {
        return decodingBufferBytes(maxBlock, wanted, decoders, BlockPipeline::slotsFor(decoders, modelLevel != 0));
    };
    uint32_t decoders = wanted;
    while (decoders > 1 && bytesFor(decoders) > bound) --decoders;
    // The default lowers the threads with the blocks decoded at once, down to
    // the single-threaded decoder; threads asked for only decode fewer blocks.
    if (!asked && (decoders < 2 || bytesFor(decoders) > bound)) return plan;
    plan.threads = asked ? wanted : decoders;
    plan.decoders = decoders;
    plan.slots = BlockPipeline::slotsFor(decoders, modelLevel != 0);
    // The read-ahead takes what room the bound leaves, never a decoder.
    const uint64_t needed = bytesFor(decoders);
    const uint64_t room = bound > needed ? (bound - needed) / BlockPipeline::slotBytes(maxBlock) : 0;
    const uint32_t ahead = BlockPipeline::mostSlotsFor(decoders, modelLevel != 0) - plan.slots;
    plan.slots += static_cast<uint32_t>(std::min<uint64_t>(ahead, room));
    plan.bufferBytes = decodingBufferBytes(maxBlock, wanted, decoders, plan.slots);
    return plan;
}

std::unique_ptr<BlockSource> openBlockSource(Stream& input, const BlockSourceSetup& setup) {
    const DecodingPlan plan = planDecoding(setup.maxBlock, setup.modelLevel, setup.threads);
    if (plan.threads <= 1 || setup.headerOnly) return std::make_unique<SerialBlockSource>(input, setup);
    return std::make_unique<BlockPipeline>(input, setup, plan);
}

}  // namespace unqbz
