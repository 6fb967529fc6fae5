// SPDX-License-Identifier: Apache-2.0
#include "inherited_ring.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

namespace qls::testing {
namespace {

std::uint32_t* word_at(unsigned char* base, std::uint32_t offset) {
  return reinterpret_cast<std::uint32_t*>(base + offset);
}

// The kernel updates heads, tails and flags concurrently.
std::uint32_t load_acquire(const std::uint32_t* word) {
  return std::atomic_ref<const std::uint32_t>(*word).load(std::memory_order_acquire);
}

void store_release(std::uint32_t* word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_release);
}

long long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

}  // namespace

RingLayout layout_of(const io_uring_params& params) {
  return {params.sq_off, params.cq_off, params.sq_entries, params.cq_entries};
}

std::string layout_word(const RingLayout& l) {
  std::ostringstream out;
  out << l.sq.head << ',' << l.sq.tail << ',' << l.sq.ring_mask << ',' << l.sq.flags << ','
      << l.sq.array << ',' << l.cq.head << ',' << l.cq.tail << ',' << l.cq.ring_mask << ','
      << l.cq.cqes << ',' << l.sq_entries << ',' << l.cq_entries;
  return out.str();
}

std::optional<RingLayout> parse_layout_word(const std::string& word) {
  RingLayout l;
  if (std::sscanf(word.c_str(), "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", &l.sq.head, &l.sq.tail,
                  &l.sq.ring_mask, &l.sq.flags, &l.sq.array, &l.cq.head, &l.cq.tail,
                  &l.cq.ring_mask, &l.cq.cqes, &l.sq_entries, &l.cq_entries) != 11) {
    return std::nullopt;
  }
  return l;
}

std::optional<MappedRing> MappedRing::map(int fd, const RingLayout& layout, std::string& why) {
  MappedRing ring;
  ring.layout_ = layout;
  const auto map_at = [&](std::size_t size, off_t offset) -> unsigned char* {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
    if (at == MAP_FAILED) {
      why = std::string("mmap: ") + std::strerror(errno);
      return nullptr;
    }
    return static_cast<unsigned char*>(at);
  };
  ring.sq_ring_ =
      map_at(layout.sq.array + layout.sq_entries * sizeof(std::uint32_t), IORING_OFF_SQ_RING);
  ring.cq_ring_ = map_at(layout.cq.cqes + layout.cq_entries * sizeof(io_uring_cqe),
                         static_cast<off_t>(IORING_OFF_CQ_RING));
  ring.entries_ = reinterpret_cast<io_uring_sqe*>(
      map_at(layout.sq_entries * sizeof(io_uring_sqe), static_cast<off_t>(IORING_OFF_SQES)));
  if (ring.sq_ring_ == nullptr || ring.cq_ring_ == nullptr || ring.entries_ == nullptr) {
    return std::nullopt;
  }
  return ring;
}

bool MappedRing::polling_thread_asleep() const {
  return (load_acquire(word_at(sq_ring_, layout_.sq.flags)) & IORING_SQ_NEED_WAKEUP) != 0;
}

void MappedRing::submit(const io_uring_sqe& entry) {
  std::uint32_t* tail = word_at(sq_ring_, layout_.sq.tail);
  const std::uint32_t mask = *word_at(sq_ring_, layout_.sq.ring_mask);
  const std::uint32_t index = *tail & mask;
  entries_[index] = entry;
  word_at(sq_ring_, layout_.sq.array)[index] = index;
  store_release(tail, *tail + 1);
}

std::optional<std::int32_t> MappedRing::wait_for(std::uint64_t user_data, int milliseconds) {
  std::uint32_t* head = word_at(cq_ring_, layout_.cq.head);
  const std::uint32_t* tail = word_at(cq_ring_, layout_.cq.tail);
  const std::uint32_t mask = *word_at(cq_ring_, layout_.cq.ring_mask);
  const auto* completions = reinterpret_cast<const io_uring_cqe*>(cq_ring_ + layout_.cq.cqes);
  const long long deadline = now_ms() + milliseconds;
  while (now_ms() < deadline) {
    while (*head != load_acquire(tail)) {
      const io_uring_cqe completion = completions[*head & mask];
      store_release(head, *head + 1);
      if (completion.user_data == user_data) return completion.res;
    }
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return std::nullopt;
}

}  // namespace qls::testing
