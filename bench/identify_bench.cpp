// Boot code identification against its floor: one MD5 of 512 bytes.
//
// The sector matches no digest row and no pattern, so every row is tried: the worst case.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "analysis/boot_code.h"
#include "analysis/digests.h"

namespace {

// Random bytes without 0x90 and with no pattern in them (checked at start).
std::array<uint8_t, 512> UnknownSector()
{
    std::mt19937 random(12345);
    std::array<uint8_t, 512> sector{};
    for (;;) {
        for (uint8_t& byte : sector) {
            do byte = static_cast<uint8_t>(random()); while (byte == 0x90);
        }
        BootCodeResult result;
        if (IdentifyBootCode(sector.data(), result) == BootCodeUnknown) return sector;
    }
}

// The floor: one MD5 of the whole sector, provider look-up included.
void Md5OfOneSector(benchmark::State& state)
{
    const auto sector = UnknownSector();
    for (auto _ : state) benchmark::DoNotOptimize(Md5Digest(sector.data(), sector.size()));
}
BENCHMARK(Md5OfOneSector);

// What identification cost before the rows shared their work: one digest per stored digest, 35
// for 33 rows, each looking the provider up anew.
void SeparateDigestsPerRow(benchmark::State& state)
{
    const auto sector = UnknownSector();
    for (auto _ : state) {
        for (std::size_t position = 0; position < DigestRowCount; ++position) {
            const DigestRowShape row = DigestRowShapeAt(position);
            for (uint32_t k = 0; k < row.DigestCount; ++k) {
                benchmark::DoNotOptimize(Md5Digest(sector.data() + row.First, std::size_t{row.Last} - row.First + 1));
            }
        }
    }
}
BENCHMARK(SeparateDigestsPerRow);

// The digest stage alone: every row's digest, the prefixes in one pass.
void SharedPassDigests(benchmark::State& state)
{
    const auto sector = UnknownSector();
    std::array<std::array<uint8_t, 16>, DigestRowCount> digests;
    for (auto _ : state) benchmark::DoNotOptimize(DigestRowRanges(sector.data(), digests));
}
BENCHMARK(SharedPassDigests);

// The whole identification of a sector that matches nothing.
void IdentifyUnknownSector(benchmark::State& state)
{
    const auto sector = UnknownSector();
    for (auto _ : state) {
        BootCodeResult result;
        benchmark::DoNotOptimize(IdentifyBootCode(sector.data(), result));
    }
}
BENCHMARK(IdentifyUnknownSector);

// The same with 0x90 bytes in it, as the disk scan sees a sector before stripping: the pattern
// search then steps one start at a time.
void IdentifyUnknownSectorWithNops(benchmark::State& state)
{
    auto sector = UnknownSector();
    for (std::size_t i = 0; i < sector.size(); i += 64) sector[i] = 0x90;
    for (auto _ : state) {
        BootCodeResult result;
        benchmark::DoNotOptimize(IdentifyBootCode(sector.data(), result));
    }
}
BENCHMARK(IdentifyUnknownSectorWithNops);

}  // namespace
