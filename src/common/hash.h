#pragma once
// Non-cryptographic hashes whose exact values are part of stored data (derived ids,
// cache keys), so they are our own code with known-answer tests rather than std::hash.

#include <cstdint>
#include <string>
#include <string_view>

namespace palimar::common {

// SipHash with one compression round per 8-byte block and three finalisation rounds.
uint64_t siphash13(std::string_view bytes, uint64_t key0 = 0, uint64_t key1 = 0);

// Incremental form, for hashing several pieces as one byte string.
class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t key0 = 0, uint64_t key1 = 0);
  void write(std::string_view bytes);
  void write_u8(uint8_t b);
  void write_u64_le(uint64_t v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  uint64_t length_ = 0;
};

uint64_t fnv1a64(std::string_view bytes);
uint32_t fnv1a32(std::string_view bytes);

// Lowercase hexadecimal, zero-padded to 16 digits.
std::string hex16(uint64_t v);

}  // namespace palimar::common
