#include "main/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace qls {
namespace {

// Roughly where the main thread's stack begins; a fault between here and
// the stack limit below it is an overflow into the guard area.
std::uintptr_t stack_start = 0;

alignas(16) char alternate_stack[64 * 1024];

constexpr char OVERFLOW_MESSAGE[] = "quorlix-linux-sandbox: stack overflow\n";

bool is_stack_overflow(std::uintptr_t fault) {
  if (fault == 0 || fault > stack_start) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // Allow for the environment and arguments above the first frame and for a
  // guard area below the limit.
  constexpr std::uintptr_t SLACK = std::uintptr_t{1024} * 1024;
  return stack_start - fault <= limit.rlim_cur + SLACK;
}

void on_memory_fault(int signal_number, siginfo_t* info, void* /*context*/) {
  if (is_stack_overflow(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    (void)!::write(STDERR_FILENO, OVERFLOW_MESSAGE, sizeof OVERFLOW_MESSAGE - 1);
    std::abort();
  }
  // Not an overflow: let the fault happen again with the default action.
  ::signal(signal_number, SIG_DFL);
}

void open_missing_standard_descriptors() {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // One call tells which of the three are closed: those answer POLLNVAL.
  while (::poll(fds, 3, 0) < 0) {
    if (errno != EINTR) std::abort();
  }
  for (const pollfd& entry : fds) {
    if ((entry.revents & POLLNVAL) == 0) continue;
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
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void prepare_process() {
  stack_start = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  open_missing_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  install_overflow_handler();
}

}  // namespace qls
