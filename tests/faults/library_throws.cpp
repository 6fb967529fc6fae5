// SPDX-License-Identifier: Apache-2.0
// library_throws WHAT [N]: built and linked as the static launcher is, with
// its replacements of the C++ library's throw paths and of operator new,
// it makes the C++ library throw or fail to allocate in one way:
//
//   length_error  a vector asked to hold more than it can
//   out_of_range  a string read past its end
//   throw         a variant read as the wrong alternative: a throw
//                 expression of the library's own, not one of its throw sites
//   allocate N    operator new asked for N bytes
//
// Each must end the process by SIGABRT after its report; returning is a
// failure (status 1), as is a usage error (status 2).
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// Sizes and indices come from the command line, so that nothing is decided
// at compile time.
int run(std::string_view what, std::size_t n) {
  if (what == "length_error") {
    std::vector<int> numbers;
    numbers.reserve(numbers.max_size() + n + 1);
    return static_cast<int>(numbers.capacity());
  }
  if (what == "out_of_range") {
    const std::string text = "text";
    return text.at(text.size() + n);
  }
  if (what == "throw") {
    const std::variant<int, std::string> value = static_cast<int>(n);
    return static_cast<int>(std::get<std::string>(value).size());
  }
  if (what == "allocate") {
    void* block = ::operator new(n);
    std::printf("allocated %p\n", block);
    ::operator delete(block);
    return 1;
  }
  std::fputs("usage: library_throws length_error|out_of_range|throw|allocate [N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return run("", 0);
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (run(argv[1], n) == 2) return 2;
  return 1;
}
