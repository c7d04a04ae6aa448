// Arbitrary bytes as a solid stream, decoded on the calling thread alone and
// by worker threads: the two runs must give the same results, blocks, input
// error flags, block digest verdicts and end value, or the target traps.
// Byte 0: bits 0-1 model level (mod 3), bits 2-4 data check method, bit 5
// block size code 3 instead of 0 (blocks of 2 MiB and more share their
// inverse BWT out among the threads). Byte 1: bits 0-2 block check method,
// bits 3-4 threads (2 to 5), bits 5-7 the blocks decoded at once and in
// flight. The rest is the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/block_pipeline.h"
#include "codec/block_source.h"
#include "codec/solid_decoder.h"
#include "stream/stream.h"
#include "tests/support/block_transcript.h"

namespace {

using namespace unqbz;
using unqbz::test::Transcript;
using unqbz::test::transcriptOf;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    BlockSourceSetup setup;
    setup.modelLevel = (data[0] & 3) % 3;
    setup.dataCheckMethod = (data[0] >> 2) & 7;
    setup.maxBlock = SolidDecoder::maxBlockFor((data[0] & 0x20) != 0 ? 3 : 0);
    setup.blockCheckMethod = data[1] & 7;
    DecodingPlan plan;
    plan.threads = 2 + ((data[1] >> 3) & 3);
    const uint32_t shape = data[1] >> 5;
    plan.decoders = 1 + shape % plan.threads;
    plan.slots = 1 + (shape + plan.decoders) % BlockPipeline::mostSlotsFor(plan.decoders, true);
    setup.threads = plan.threads;

    MemoryStream serialInput;
    serialInput.attach(data + 2, size - 2);
    BlockSourceSetup serialSetup = setup;
    serialSetup.threads = 1;
    const std::unique_ptr<BlockSource> serial = openBlockSource(serialInput, serialSetup);
    const Transcript expected = transcriptOf(*serial);

    MemoryStream threadedInput;
    threadedInput.attach(data + 2, size - 2);
    BlockPipeline pipeline(threadedInput, setup, plan);
    const Transcript got = transcriptOf(pipeline);
    if (!(got == expected)) __builtin_trap();
    return 0;
}
