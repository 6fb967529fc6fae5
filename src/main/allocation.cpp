// SPDX-License-Identifier: Apache-2.0
// The launcher's allocations. Exhausted memory ends the process with the size
// that was asked for, instead of an exception nobody catches.
//
// A run makes some fifty small allocations (the filter's rule set and
// program above all, then the request, the policy and the exec's argument
// vector) and frees them all before it ends in execve. They are cut from
// chunks of the C library's heap of about a page each (main/chunk_arena.h): a
// pointer moved forward instead of the heap's bins and their bookkeeping,
// which roughly halves the instructions the filter takes to build. The first
// chunk is the rest of the page the C library's start-up already wrote on the
// heap. Large requests, and everything once the chunks are used up (many
// roots, a long command), go to the C library.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "main/chunk_arena.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer checks the C library's allocator only; everything goes there.
constexpr std::size_t CHUNK_COUNT = 0;
#else
constexpr std::size_t CHUNK_COUNT = 8;
#endif
constexpr std::size_t LARGEST_SMALL_BLOCK = 1024;

// The C library's heap puts 16 bytes of its own before each block and, when
// it cuts a block from the free space at its top, writes the size of what is
// left right after the block. So a block that simply asked for a page would
// have the heap write, a page further on, to a page that nothing uses yet,
// and every such write is a page fault. A chunk is therefore cut to end 16
// bytes before the end of a page: a block of the least size shows where the
// free space begins, and the chunk takes the rest of that page (and the next
// whole one, when too little is left). The heap writes only within pages the
// chunk already spans.
constexpr std::uintptr_t PAGE = 4096;
constexpr std::uintptr_t HEADER = 16;
constexpr std::size_t LEAST_CHUNK = 256;

qls::Chunk take_chunk() {
  void* marker = std::malloc(1);  // 32 bytes of the heap, its header included; kept
  if (marker == nullptr) return {};
  const std::uintptr_t free_space = reinterpret_cast<std::uintptr_t>(marker) + HEADER;
  std::uintptr_t end = (free_space | (PAGE - 1)) + 1 - HEADER;
  if (end - free_space < LEAST_CHUNK + HEADER) end += PAGE;
  // The block's own header comes first; its last 8 bytes would be the heap's
  // next header, so they are not used.
  const std::size_t size = static_cast<std::size_t>(end - free_space) - HEADER;
  void* block = std::malloc(size + 8);
  if (block == nullptr) return {};
  return {static_cast<unsigned char*>(block), size};
}

constinit qls::ChunkArena<LARGEST_SMALL_BLOCK, CHUNK_COUNT> small_blocks(&take_chunk);

// Not inlined: under link-time optimisation every new and delete in the
// program would carry a copy of the arena's code, 20 KB more text to fault in.
[[gnu::noinline]] void release(void* block) {
  if (!small_blocks.release(block)) std::free(block);
}

[[noreturn]] void allocation_failed(std::size_t size) {
  char message[80];
  const int length =
      std::snprintf(message, sizeof message, "memory allocation of %zu bytes failed\n", size);
  if (length > 0) (void)!::write(STDERR_FILENO, message, static_cast<std::size_t>(length));
  std::abort();
}

[[gnu::noinline]] void* allocate(std::size_t size) {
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
