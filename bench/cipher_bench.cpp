// Decryption throughput of the six ciphers through the decrypting stream, as
// the archive reader uses it (a 1 MiB buffer over the cipher stream over
// memory), and the cost of the password set-up (key derivation and check
// value) per cipher.
//   build/release/bench_ciphers [MiB]     (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "crypto/block_cipher.h"
#include "crypto/key_derivation.h"
#include "stream/cipher_stream.h"
#include "stream/stream.h"

using namespace unqbz;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Makes a cipher ready for decryption: a key of the length this cipher takes, filled with one byte
// value, then the chaining value. The key and chain need no meaning here, since the decrypted
// bytes are not compared with anything.
std::unique_ptr<BlockCipher> keyed(CipherId id) {
    auto c = createCipher(id);
    std::vector<uint8_t> key(keyLength(id), 0x3C);
    c->setKey(key);
    std::array<uint8_t, 16> chain{};
    c->setChain(chain);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::vector<uint8_t> ciphertext(mib << 20);
    std::mt19937 gen(1);
    // Random bytes can stand for ciphertext because only the amount of output is checked, not its
    // content.
    for (auto& b : ciphertext) b = static_cast<uint8_t>(gen());
    std::vector<uint8_t> out(1 << 20);
    std::printf("%-14s %12s %14s\n", "cipher", "decrypt MB/s", "set-up ms");
    for (uint32_t i = 1; i <= 6; ++i) {
        const auto id = static_cast<CipherId>(i);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            // Reading uses up the streams, so each run builds a new chain. The buffered stream
            // owns the cipher stream, which is handed the memory stream; the ciphertext vector
            // stays with main() and must outlive them.
            auto memory = std::make_unique<MemoryStream>();
            memory->attach(ciphertext.data(), ciphertext.size());
            BufferedStream input(1 << 20, std::make_unique<CipherStream>(keyed(id), std::move(memory)), StreamMode::read);
            const auto t0 = std::chrono::steady_clock::now();
            size_t total = 0;
            uint32_t sink = 0;
            while (total < ciphertext.size()) {
                const uint32_t k = input.read(out.data(), static_cast<uint32_t>(out.size()));
                // A read of 0 bytes ends the loop, which would otherwise never finish on a stream
                // that stops early. The total then falls short and is reported below.
                if (k == 0) break;
                // Uses one byte of each piece, so that the decrypted output counts as needed.
                sink += out[k - 1];
                total += k;
            }
            best = std::min(best, seconds(t0));
            if (total != ciphertext.size()) std::printf("short read (%u)\n", sink);
        }
        const std::array<uint8_t, 16> salt{};
        std::vector<uint8_t> key(keyLength(id));
        // The set-up time covers key derivation, creating the cipher, setting the key and the
        // check value. The order matters: checkValue() works on a cipher that already has the
        // derived key.
        const auto t0 = std::chrono::steady_clock::now();
        deriveKey("correct horse battery staple", salt, key, id);
        auto c = createCipher(id);
        c->setKey(key);
        // Writing to a volatile keeps the compiler from removing the otherwise unused result.
        volatile uint8_t check = checkValue("correct horse battery staple", *c);
        (void)check;
        const double setup = seconds(t0);
        std::printf("%-14s %12.1f %14.2f\n", cipherName(i), static_cast<double>(ciphertext.size()) / best / 1e6,
                    setup * 1000);
    }
    std::printf("(MB = 10^6 bytes; best of 3 runs over %zu MiB; set-up: deriveKey + checkValue)\n", mib);
    return 0;
}
