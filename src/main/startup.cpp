// SPDX-License-Identifier: Apache-2.0
#include "main/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "common/build_target.h"
#include "common/output.h"
#include "common/static_text.h"
#include "common/unique_fd.h"

namespace qls {
namespace {

// Roughly where the main thread's stack begins; an overflow faults below it.
std::uintptr_t stack_start = 0;

// The handler's stack, untouched unless the handler runs. In .lbss, which
// the linker places after all other zero-filled data: in the middle of .bss
// it would spread the C library's variables over more pages, and each page
// written at start-up is a fault. g++ gives the section the zero-filled type
// by its name; clang would store 64 KiB of zeros in the file instead.
#if defined(__GNUC__) && !defined(__clang__)
#define QLS_AFTER_ZERO_FILLED_DATA __attribute__((section(".lbss")))
#else
#define QLS_AFTER_ZERO_FILLED_DATA
#endif
alignas(16) QLS_AFTER_ZERO_FILLED_DATA char alternate_stack[64 * 1024];

// The fault signals' actions as the launcher received them, for the command.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS};
struct sigaction inherited_fault_actions[std::size(FAULT_SIGNALS)];
bool fault_handlers_installed = false;

constexpr std::string_view OVERFLOW_TAIL = "stack overflow\n";
// Written from the signal handler, so made whole before the program runs.
constexpr std::string_view OVERFLOW_MESSAGE =
    JoinedText<PROGRAM_NAME, REPORT_SEPARATOR, OVERFLOW_TAIL>::TEXT;

// An overflow faults at or next to the stack pointer, in the guard area
// beneath the stack; a stray pointer (a null one, say) lies far from it.
bool is_stack_overflow(std::uintptr_t fault, std::uintptr_t stack_pointer) {
  constexpr std::uintptr_t REACH = std::uintptr_t{64} * 1024;
  return fault != 0 && fault <= stack_start && fault + REACH >= stack_pointer &&
         fault <= stack_pointer + REACH;
}

void on_memory_fault(int signal_number, siginfo_t* info, void* context) {
  const auto* interrupted = static_cast<const ucontext_t*>(context);
  const std::uintptr_t stack_pointer = interrupted_stack_pointer(*interrupted);
  // si_code above 0 means the kernel raised it for a fault; otherwise someone sent it.
  if (info->si_code > 0 &&
      is_stack_overflow(reinterpret_cast<std::uintptr_t>(info->si_addr), stack_pointer)) {
    (void)!::write(STDERR_FILENO, OVERFLOW_MESSAGE.data(), OVERFLOW_MESSAGE.size());
    std::abort();
  }
  // Anything else takes the default action: a fault happens again on return,
  // a signal that was sent is sent once more.
  ::signal(signal_number, SIG_DFL);
  if (info->si_code <= 0) ::raise(signal_number);
}

void open_missing_standard_descriptors() {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // One call tells which of the three are closed: those answer POLLNVAL.
  while (::poll(fds, 3, 0) < 0) {
    if (errno != EINTR) std::abort();
  }
  // poll also answers POLLNVAL for an open O_PATH descriptor, so each such
  // answer is confirmed.
  for (const pollfd& entry : fds) {
    if ((entry.revents & POLLNVAL) == 0 || !is_closed_descriptor(entry.fd)) continue;
    // The lowest free descriptor is the one being filled, since lower ones are open by now.
    // Not close-on-exec: this is a standard descriptor of the command too.
    if (::open("/dev/null", O_RDWR) != entry.fd) std::abort();  // NOLINT(android-cloexec-open)
  }
}

void install_overflow_handler() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  if (::sigaltstack(&stack, nullptr) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = on_memory_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    ::sigaction(FAULT_SIGNALS[i], &action, &inherited_fault_actions[i]);
  }
  fault_handlers_installed = true;
}

}  // namespace

void restore_inherited_fault_actions() {
  if (!fault_handlers_installed) return;
  // A process starts with each action at its default or ignored, and the
  // exec turns the launcher's handler into the default: only an ignored one
  // needs setting back.
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    if (inherited_fault_actions[i].sa_handler != SIG_IGN) continue;
    ::sigaction(FAULT_SIGNALS[i], &inherited_fault_actions[i], nullptr);
  }
}

void prepare_process() {
  stack_start = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  open_missing_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  install_overflow_handler();
}

}  // namespace qls
