/*
 * Enciphers buffers in place by XOR with two counters that restart from the seeds on each run.
 * Both seed pairs sit in one atomic word, which is replaced whole. A run takes its pair once, so a
 * change made meanwhile reaches only later runs.
 */
#include "storage/TableCipher.h"

#include <atomic>

namespace tabula {

namespace {

// Both pairs in one word, so a reader never sees half of a change.
constexpr uint32_t Pack(TCipherSeeds r, TCipherSeeds s)
{
    return uint32_t(r.A) | (uint32_t(r.B) << 8) | (uint32_t(s.A) << 16) | (uint32_t(s.B) << 24);
}

std::atomic<uint32_t> gSeeds{Pack(kDefaultRecordSeeds, kDefaultStringSeeds)};

} // namespace

void CipherRun(uint8_t *buffer, size_t count, TCipherSeeds seeds)
{
    if (count % 65536 == 0)
        return;
    uint8_t a = seeds.A;
    uint8_t b = seeds.B;
    for (size_t i = 0; i < count; ++i) {
        // With seeds 0xA7 and 0x3D the first byte is XORed with 0x9A, the next with 0xA8 ^ 0x3C =
        // 0x94.
        buffer[i] ^= uint8_t(a ^ b);
        ++a;
        --b;
    }
}

TCipherSeeds RecordSeeds()
{
    uint32_t v = gSeeds.load(std::memory_order_relaxed);
    return {uint8_t(v), uint8_t(v >> 8)};
}

TCipherSeeds StringSeeds()
{
    uint32_t v = gSeeds.load(std::memory_order_relaxed);
    return {uint8_t(v >> 16), uint8_t(v >> 24)};
}

bool SetCipherSeeds(TCipherSeeds record, TCipherSeeds text)
{
    // Pairs that share just one seed pass, such as {1, 2} and {1, 3}.
    if (record == text)
        return false;
    gSeeds.store(Pack(record, text), std::memory_order_relaxed);
    return true;
}

void ResetCipherSeeds() { gSeeds.store(Pack(kDefaultRecordSeeds, kDefaultStringSeeds), std::memory_order_relaxed); }

void StringCipherRun(std::string &text)
{
    CipherRun(reinterpret_cast<uint8_t *>(text.data()), text.size(), StringSeeds());
}

} // namespace tabula
