// SPDX-License-Identifier: Apache-2.0
// What the process does before the entry point runs.
#pragma once

namespace qls {

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is not open
// (aborting if it cannot), ignores SIGPIPE for the launcher's own lifetime,
// and installs a stack-overflow handler on an alternate signal stack. None
// of the handlers survives the replacement of the process image.
void prepare_process();

// Gives SIGSEGV and SIGBUS back the actions the launcher received, so that
// the command inherits them (an ignored one stays ignored) rather than the
// launcher's handler, which the exec would turn into the default action.
void restore_inherited_fault_actions();

}  // namespace qls
