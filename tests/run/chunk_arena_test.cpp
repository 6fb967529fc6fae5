// SPDX-License-Identifier: Apache-2.0
// The launcher's small-block allocator, over chunks from a fake heap that
// records what it handed out.
#include "main/chunk_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qls::testing {
namespace {

constexpr std::size_t CHUNK = 256;
using Arena = ChunkArena<64, 2>;

// The chunks the arena took, and how the next take goes.
struct FakeHeap {
  alignas(16) unsigned char memory[4][CHUNK];
  std::size_t handed = 0;
  std::size_t size = CHUNK;  // of the next chunk
  bool refuse = false;
};
FakeHeap heap;

Chunk take() {
  if (heap.refuse || heap.handed == 4) return {};
  return {heap.memory[heap.handed++], heap.size};
}

class ChunkArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { heap = FakeHeap{}; }
  Arena arena{&take};
};

TEST_F(ChunkArenaTest, BlocksAreAlignedApartAndInsideTheChunksTaken) {
  struct Block {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<Block> blocks;
  // 0 gets a block of its own; 64 is the largest cut from a chunk here.
  constexpr std::size_t SIZES[] = {1, 0, 15, 16, 17, 64, 64, 33, 64, 64};
  for (const std::size_t size : SIZES) {
    auto* block = static_cast<unsigned char*>(arena.allocate(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0U) << size;
    EXPECT_TRUE(arena.owns(block));
    // A block for 0 bytes is still a block of its own: one byte of it is written.
    const std::size_t written = std::max<std::size_t>(size, 1);
    std::memset(block, static_cast<int>(blocks.size()), written);
    blocks.push_back({block, written});
  }
  EXPECT_EQ(heap.handed, 2U) << "the second chunk is taken once the first is full";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const bool in_first = blocks[i].at >= heap.memory[0] && blocks[i].at < heap.memory[1];
    const unsigned char* chunk = in_first ? heap.memory[0] : heap.memory[1];
    EXPECT_LE(blocks[i].at + blocks[i].size, chunk + CHUNK);
    for (std::size_t j = i + 1; j < blocks.size(); ++j) {
      EXPECT_TRUE(blocks[i].at + blocks[i].size <= blocks[j].at ||
                  blocks[j].at + blocks[j].size <= blocks[i].at)
          << i << " and " << j << " overlap";
    }
    // Nothing written later ran over this block.
    EXPECT_EQ(
        std::count(blocks[i].at, blocks[i].at + blocks[i].size, static_cast<unsigned char>(i)),
        static_cast<std::ptrdiff_t>(blocks[i].size));
  }
}

TEST_F(ChunkArenaTest, OnlyTheLatestBlockIsTakenBack) {
  void* first = arena.allocate(32);
  void* second = arena.allocate(32);
  ASSERT_TRUE(arena.release(second));
  void* again = arena.allocate(48);
  EXPECT_EQ(again, second) << "the latest block's space is reused";

  ASSERT_TRUE(arena.release(first));
  void* next = arena.allocate(16);
  EXPECT_NE(next, first) << "an older block's space stays taken";
  EXPECT_GT(static_cast<unsigned char*>(next), static_cast<unsigned char*>(again));
}

TEST_F(ChunkArenaTest, AChunkIsUsedToTheSizeItWasHandedOverWith) {
  heap.size = 100;  // not a multiple of the alignment: 96 of it are used
  for (int i = 0; i < 6; ++i) ASSERT_NE(arena.allocate(16), nullptr) << i;
  EXPECT_EQ(heap.handed, 1U);
  EXPECT_EQ(arena.allocate(16), heap.memory[1]) << "the seventh block is the next chunk's";
  EXPECT_FALSE(arena.owns(heap.memory[0] + 96));
}

TEST_F(ChunkArenaTest, WhatItCannotServeIsLeftToTheCaller) {
  int elsewhere = 0;
  EXPECT_FALSE(arena.release(&elsewhere)) << "before any chunk";
  EXPECT_EQ(arena.allocate(Arena::LARGEST + 1), nullptr) << "too large";
  EXPECT_EQ(heap.handed, 0U) << "a request that is too large takes no chunk";

  for (int i = 0; i < 8; ++i) ASSERT_NE(arena.allocate(Arena::LARGEST), nullptr) << i;
  EXPECT_EQ(arena.allocate(1), nullptr) << "both chunks are full and no third is taken";
  EXPECT_EQ(heap.handed, 2U);
  EXPECT_FALSE(arena.release(&elsewhere));
  EXPECT_FALSE(arena.owns(heap.memory[2]));
}

TEST_F(ChunkArenaTest, AChunkRefusedOrTooSmallLeavesTheRequestToTheCaller) {
  heap.refuse = true;
  EXPECT_EQ(arena.allocate(8), nullptr);
  heap.refuse = false;
  heap.size = 32;
  EXPECT_EQ(arena.allocate(48), nullptr) << "the chunk handed over cannot hold it";
  EXPECT_NE(arena.allocate(16), nullptr) << "a smaller request fits the chunk";
}

}  // namespace
}  // namespace qls::testing
