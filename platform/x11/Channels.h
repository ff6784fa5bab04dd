// A TrueColor visual's channels: where each sits in a pixel and how many bits
// it has, from the visual's masks.
#pragma once
#include <bit>
#include <cstdint>

namespace platform::x11 {

// An 8-bit channel value in a channel of the mask: its top bits (or, for a
// channel wider than 8 bits, the value shifted up), in the mask's place.
inline unsigned long channel_bits(uint32_t value, unsigned long mask) {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    unsigned long v = bits <= 8 ? value >> (8 - bits) : (unsigned long)value << (bits - 8);
    return v << shift;
}

// The 8-bit value of the mask's channel in a pixel. Narrow channels repeat
// their high bits in the low ones, so the full range maps to the full range
// (5-bit 31 -> 255, 0 -> 0); wide ones keep their top 8 bits.
inline uint32_t channel_value(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    uint32_t v = (uint32_t)((pixel & mask) >> shift);
    if (bits >= 8) return v >> (bits - 8);
    uint32_t out = v << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits) out |= out >> bits;
    return out & 0xff;
}

}  // namespace platform::x11
