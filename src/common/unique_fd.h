// SPDX-License-Identifier: Apache-2.0
// A move-only owner of a file descriptor, closed when the owner goes away.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qls {

// Takes back a descriptor that an interface of its own handed out, such as
// the Landlock kernel interface, whose scripted stand-in must see every
// close. The owner below uses close(2) when it is given none.
class DescriptorCloser {
 public:
  virtual void close(int fd) = 0;

 protected:
  DescriptorCloser() = default;
  DescriptorCloser(const DescriptorCloser&) = default;
  DescriptorCloser& operator=(const DescriptorCloser&) = default;
  ~DescriptorCloser() = default;
};

// The one owner of a descriptor: move-only, closed when the owner goes
// away, on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(int fd, DescriptorCloser& closer) : fd_(fd), closer_(&closer) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), closer_(std::exchange(other.closer_, nullptr)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      closer_ = std::exchange(other.closer_, nullptr);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Hands the descriptor over without closing it; the owner is left empty.
  [[nodiscard]] int release() {
    closer_ = nullptr;
    return std::exchange(fd_, -1);
  }

  // Closes the descriptor now; close errors are of no use to anyone here.
  void reset() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    if (closer_ != nullptr) {
      closer_->close(fd);
    } else {
      ::close(fd);
    }
  }

 private:
  int fd_ = -1;
  DescriptorCloser* closer_ = nullptr;
};

// Whether `fd` names no open descriptor at all (as opposed to one that is
// open but refuses what was asked of it, such as a write).
inline bool is_closed_descriptor(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace qls
