// xorshift64*, seeded through splitmix64: the same seed gives the same sequence on
// every machine, so a seed printed with a failure replays it.
#pragma once

#include <cstring>
#include <initializer_list>

class SeededRandom {
 public:
  explicit SeededRandom(unsigned long long seed) {
    seed += 0x9E3779B97F4A7C15ull;
    seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
    seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBull;
    state_ = (seed ^ (seed >> 31)) | 1;
  }
  unsigned long long Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(((Next() >> 32) * n) >> 32); }
  bool OneIn(unsigned n) { return Below(n) == 0; }
  void Fill(unsigned char* bytes, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const unsigned long long word = Next();
      std::memcpy(bytes + i, &word, 8);
    }
    const unsigned long long word = Next();
    std::memcpy(bytes + i, &word, size - i);
  }
  // One of the listed values half the time, any 32-bit value otherwise.
  long Pick(std::initializer_list<long> values) {
    if (OneIn(2)) return static_cast<long>(Next() >> 32);
    return values.begin()[Below(static_cast<unsigned>(values.size()))];
  }

 private:
  unsigned long long state_;
};
