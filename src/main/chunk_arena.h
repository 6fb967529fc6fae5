// SPDX-License-Identifier: Apache-2.0
// Small blocks cut from a few larger ones, for a process that lives for one
// request: an allocation moves a pointer forward, and a release takes back
// only the latest block. The larger blocks come from `take` (the C library's
// malloc in the launcher), one at a time as they fill, and are never given
// back: the exec that ends a run hands every page back at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qls {

template <std::size_t ChunkSize, std::size_t ChunkCount>
class ChunkArena {
 public:
  using Take = void* (*)(std::size_t);

  // Every block is aligned as operator new must align it.
  static constexpr std::size_t GRAIN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // Anything larger is not cut from a chunk, so that a chunk holds many.
  static constexpr std::size_t LARGEST = ChunkSize / 4;
  static_assert(ChunkSize % GRAIN == 0 && LARGEST >= GRAIN);

  explicit constexpr ChunkArena(Take take) : take_(take) {}

  // A block of at least `size` bytes, or nullptr when the request is too
  // large, every chunk is taken and full, or a new chunk cannot be had.
  void* allocate(std::size_t size) {
    if (size > LARGEST) return nullptr;
    const std::size_t rounded = size == 0 ? GRAIN : (size + GRAIN - 1) / GRAIN * GRAIN;
    if (taken_ == 0 || rounded > ChunkSize - used_) {
      if (taken_ == ChunkCount) return nullptr;
      void* chunk = take_(ChunkSize);
      if (chunk == nullptr) return nullptr;
      chunks_[taken_++] = static_cast<unsigned char*>(chunk);
      used_ = 0;
    }
    latest_ = used_;
    used_ += rounded;
    return chunks_[taken_ - 1] + latest_;
  }

  // False when `block` did not come from here. The latest block's space
  // goes to the next allocation; any other block's stays taken. That keeps
  // the usual patterns cheap: a temporary released at once comes back, and
  // a buffer that grows (the larger one allocated, the smaller released)
  // leaves only its old copy behind.
  bool release(const void* block) {
    if (!owns(block)) return false;
    if (block == chunks_[taken_ - 1] + latest_) used_ = latest_;
    return true;
  }

  bool owns(const void* block) const {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = 0; i < taken_; ++i) {
      const auto begin = reinterpret_cast<std::uintptr_t>(chunks_[i]);
      if (address >= begin && address - begin < ChunkSize) return true;
    }
    return false;
  }

 private:
  Take take_;
  std::array<unsigned char*, ChunkCount> chunks_{};
  std::size_t taken_ = 0;   // chunks taken so far; the latest is the one cut from
  std::size_t used_ = 0;    // bytes cut from the latest chunk, a multiple of GRAIN
  std::size_t latest_ = 0;  // where in it the latest block begins
};

}  // namespace qls
