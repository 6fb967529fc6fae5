#include "syscall_filter/syscall_filter.h"

namespace qls {
// Placeholder until the compiler lands: refuses, so nothing ever runs unfiltered.
Result<FilterProgram, ConfineError> build_syscall_filter() {
  return ConfineError{"seccomp: no filter for x86_64"};
}
ConfineStatus install_syscall_filter(FilterProgram) {
  return ConfineError{"seccomp: no filter for x86_64"};
}
}  // namespace qls
