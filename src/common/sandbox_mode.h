// SPDX-License-Identifier: Apache-2.0
// The confinement request as the command line gives it: the mode and the
// directories that "workspace-write" makes writable.
#pragma once

#include <string>

namespace qls {

enum class SandboxMode {
  ReadOnly,        // "read-only": nothing writable but the device files
  WorkspaceWrite,  // "workspace-write": the write roots are writable as well
};

// One `--root` argument: its bytes exactly as received (not necessarily
// UTF-8), never empty, beginning with '/', not normalised.
using WriteRoot = std::string;

// One `--hide` argument: absolute, without "." or ".." components; empty
// components (doubled or trailing slashes) mean nothing. Nothing at or
// beneath it may be read, listed, executed or written.
using HiddenPath = std::string;

// One `--read` directory. As given on the command line, or once resolved
// (no symbolic link, "." or ".."): with any of them, reading, listing and
// executing are granted beneath these only, not beneath "/".
using ReadDir = std::string;

}  // namespace qls
