// SPDX-License-Identifier: Apache-2.0
// Small blocks cut from a few larger ones, for a process that lives for one
// request: an allocation moves a pointer forward, and a release takes back
// only the latest block. The larger blocks (chunks) come from `take` (the C
// library's heap in the launcher), one at a time as they fill, and are never
// given back: the exec that ends a run hands every page back at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qls {

// A chunk as `take` hands it over; no chunk when `begin` is nullptr.
struct Chunk {
  unsigned char* begin = nullptr;
  std::size_t size = 0;
};

template <std::size_t Largest, std::size_t ChunkCount>
class ChunkArena {
 public:
  using Take = Chunk (*)();

  // Every block is aligned as operator new must align it.
  static constexpr std::size_t GRAIN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // Anything larger is not cut from a chunk, so that a chunk holds many.
  static constexpr std::size_t LARGEST = Largest;
  static_assert(LARGEST % GRAIN == 0 && LARGEST >= GRAIN);

  explicit constexpr ChunkArena(Take take) : take_(take) {}

  // A block of at least `size` bytes, or nullptr when the request is too
  // large, every chunk is taken and full, or a new chunk cannot be had or
  // is too small for it.
  void* allocate(std::size_t size) {
    if (size > LARGEST) return nullptr;
    const std::size_t rounded = size == 0 ? GRAIN : (size + GRAIN - 1) / GRAIN * GRAIN;
    if (taken_ == 0 || rounded > chunks_[taken_ - 1].size - used_) {
      if (taken_ == ChunkCount) return nullptr;
      const Chunk chunk = take_();
      if (chunk.begin == nullptr || reinterpret_cast<std::uintptr_t>(chunk.begin) % GRAIN != 0) {
        return nullptr;
      }
      chunks_[taken_++] = {chunk.begin, chunk.size / GRAIN * GRAIN};
      used_ = 0;
      if (rounded > chunks_[taken_ - 1].size) return nullptr;
    }
    latest_ = used_;
    used_ += rounded;
    return chunks_[taken_ - 1].begin + latest_;
  }

  // False when `block` did not come from here. The latest block's space
  // goes to the next allocation; any other block's stays taken. That keeps
  // the usual patterns cheap: a temporary released at once comes back, and
  // a buffer that grows (the larger one allocated, the smaller released)
  // leaves only its old copy behind.
  bool release(const void* block) {
    if (!owns(block)) return false;
    if (block == chunks_[taken_ - 1].begin + latest_) used_ = latest_;
    return true;
  }

  bool owns(const void* block) const {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // The latest chunk first: most blocks released are recent.
    for (std::size_t i = taken_; i-- > 0;) {
      const auto begin = reinterpret_cast<std::uintptr_t>(chunks_[i].begin);
      if (address >= begin && address - begin < chunks_[i].size) return true;
    }
    return false;
  }

 private:
  Take take_;
  std::array<Chunk, ChunkCount> chunks_{};
  std::size_t taken_ = 0;   // chunks taken so far; the latest is the one cut from
  std::size_t used_ = 0;    // bytes cut from the latest chunk, a multiple of GRAIN
  std::size_t latest_ = 0;  // where in it the latest block begins
};

}  // namespace qls
