// SPDX-License-Identifier: Apache-2.0
#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace qls {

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

std::string report_line(std::initializer_list<std::string_view> parts) {
  std::size_t size = PROGRAM_NAME.size() + REPORT_SEPARATOR.size() + 1;
  for (const std::string_view part : parts) size += part.size();
  std::string line;
  line.reserve(size);
  line += PROGRAM_NAME;
  line += REPORT_SEPARATOR;
  for (const std::string_view part : parts) line += part;
  line += '\n';
  return line;
}

int write_stream(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO;
  const int error = write_all(fd, text);
  // Start-up opens every closed standard descriptor, so EBADF from a write
  // usually means a descriptor open but not for writing: that is a failure
  // to report, not a stream that is absent.
  if (error == EBADF && is_closed_descriptor(fd)) return 0;
  return error;
}

std::string failed_printing_message(Stream stream, int error_number) {
  std::string message = "failed printing to ";
  message += stream == Stream::Stdout ? "stdout" : "stderr";
  message += ": ";
  message += os_error_text(error_number);
  return message;
}

void write_or_exit(Stream stream, std::string_view text) {
  const int error = write_stream(stream, text);
  if (error == 0) return;
  // If standard error itself is what failed, this goes nowhere; nothing more can be done.
  (void)write_all(STDERR_FILENO, report_line({failed_printing_message(stream, error)}));
  ::_exit(FAILED_PRINTING_STATUS);
}

}  // namespace qls
