// SPDX-License-Identifier: Apache-2.0
#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace qls {
namespace {

// Writes all of `text`, or returns the errno of the write that failed.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

void write_or_exit(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO;
  const int error = write_all(fd, text);
  // Start-up opens every closed standard descriptor, so EBADF from a write
  // usually means a descriptor open but not for writing: that is a failure
  // to report, not a stream that is absent.
  if (error == 0 || (error == EBADF && is_closed_descriptor(fd))) return;
  std::string message(PROGRAM_NAME);
  message += ": failed printing to ";
  message += stream == Stream::Stdout ? "stdout" : "stderr";
  message += ": ";
  message += os_error_text(error);
  message += '\n';
  // If standard error itself is what failed, this goes nowhere; nothing more can be done.
  (void)write_all(STDERR_FILENO, message);
  ::_exit(FAILED_PRINTING_STATUS);
}

}  // namespace qls
