/*
 * Computes keyed SipHash-1-3 and unkeyed FNV-1a over byte strings. SipHasher13 gathers bytes in a
 * tail word and mixes in each full group of eight, so how the input is split over calls does not
 * matter. finish folds in the remainder, and siphash13 wraps the whole sequence for a single
 * string.
 */
#include "common/hash.h"

#include <cstdio>

namespace palimar::common {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write_u8(uint8_t b) {
  // Earlier bytes take the lower bits: 0x01 then 0x02 give a tail of 0x0201.
  tail_ |= static_cast<uint64_t>(b) << (8 * ntail_);
  ++ntail_;
  ++length_;
  if (ntail_ == 8) {
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  for (const char c : bytes) write_u8(static_cast<uint8_t>(c));
}

void SipHasher13::write_u64_le(uint64_t v) {
  for (int i = 0; i < 8; ++i) write_u8(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most 7 bytes here, which leaves the top byte free for the length modulo 256.
  // The state is copied above, so writing may continue after finish.
  const uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::string_view bytes, uint64_t key0, uint64_t key1) {
  SipHasher13 h(key0, key1);
  h.write(bytes);
  return h.finish();
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Where char is signed, the cast keeps bytes from 0x80 up from being sign-extended into the
    // upper bits.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

uint32_t fnv1a32(std::string_view bytes) {
  uint32_t h = 0x811c9dc5U;
  for (const char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x01000193U;
  }
  return h;
}

std::string hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace palimar::common
