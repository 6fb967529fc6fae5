// SPDX-License-Identifier: Apache-2.0
// The launcher's allocations. Exhausted memory ends the process with the size
// that was asked for, instead of an exception nobody catches.
//
// A run makes some fifty small allocations (the filter's rule set and
// program above all, then the request, the policy and the exec's argument
// vector) and frees them all before it ends in execve. They are cut from
// page-sized blocks of the C library's heap (main/chunk_arena.h): a pointer
// moved forward instead of the heap's bins and their bookkeeping, which
// roughly halves the instructions the filter takes to build. The first block
// lies right after what the C library's start-up put on the heap, on a page
// already written, and each is about a page, so that the heap's own
// bookkeeping written after it lands where the next one goes anyway: no page
// is touched that the C library's allocator would not have touched. Large
// requests, and everything once the blocks are used up (many roots, a long
// command), go to the C library.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "main/chunk_arena.h"

namespace {

// The heap's chunk header is 16 bytes: a block of this size and its header
// make one page.
constexpr std::size_t CHUNK_SIZE = 4096 - 16;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer checks the C library's allocator only; everything goes there.
constexpr std::size_t CHUNK_COUNT = 0;
#else
constexpr std::size_t CHUNK_COUNT = 8;
#endif

constinit qls::ChunkArena<CHUNK_SIZE, CHUNK_COUNT> small_blocks(&std::malloc);

void release(void* block) {
  if (!small_blocks.release(block)) std::free(block);
}

[[noreturn]] void allocation_failed(std::size_t size) {
  char message[80];
  const int length =
      std::snprintf(message, sizeof message, "memory allocation of %zu bytes failed\n", size);
  if (length > 0) (void)!::write(STDERR_FILENO, message, static_cast<std::size_t>(length));
  std::abort();
}

void* allocate(std::size_t size) {
  if (void* block = small_blocks.allocate(size)) return block;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) allocation_failed(size);
  return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  if (size > SIZE_MAX - align) allocation_failed(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (block == nullptr) allocation_failed(size);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
