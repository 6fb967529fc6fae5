// SPDX-License-Identifier: Apache-2.0
// The launcher reports every failure as a value and throws nothing itself;
// the only throws linked in are the C++ library's own, for conditions the
// launcher never lets arise (a variant read as the wrong alternative, a
// string longer than its maximum size). None of them is caught, so each
// would end in std::terminate and abort; here each ends the same way, as the
// internal error it is, with a diagnostic first.
//
// Linked into the static launcher only. These definitions take the place of
// the C++ library's, whose archive members are then left out of the image:
// the one that allocates exceptions reserves a 73 KB emergency pool on the
// heap before main (for throwing when memory is exhausted), which costs
// every launch a page fault and a heap page; the one that raises the
// standard exceptions brings their classes, the strings they carry and a
// formatter for their messages; the demangler is there only to name the
// type of an uncaught exception. What these leave out is text that is never
// run and pointer tables that a position-independent image relocates at
// every start. The outcome of a throw stays the same: the process aborts.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/internal_error.h"

// The names are the C++ ABI's and the C++ library's, so they keep their
// reserved spelling.
// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming, cert-dcl58-cpp)

// Every throw begins by allocating its exception: ending the process there
// gives the outcome an uncaught throw has, one step earlier.
extern "C" [[noreturn]] void* __cxa_allocate_exception(std::size_t /*size*/) noexcept {
  qls::internal_error("an exception was thrown");
}

// Nothing was ever allocated, so there is nothing to free.
extern "C" void __cxa_free_exception(void* /*exception*/) noexcept {}

// No exception is ever in flight, so no type name ever needs demangling.
// Status -2 is the documented "not a valid mangled name".
extern "C" char* __cxa_demangle(const char* /*mangled*/, char* /*buffer*/, std::size_t* /*length*/,
                                int* status) noexcept {
  if (status != nullptr) *status = -2;
  return nullptr;
}

namespace {
[[noreturn]] void thrown(std::string_view exception) {
  std::string what = "uncaught std::";
  what += exception;
  qls::internal_error(what);
}
}  // namespace

// The C++ library's throw sites for the standard exceptions, one each. Its
// own declarations, which <string> brings in, already say they do not
// return.
namespace std {
void __throw_bad_cast() { thrown("bad_cast"); }
void __throw_bad_alloc() { thrown("bad_alloc"); }
void __throw_bad_typeid() { thrown("bad_typeid"); }
void __throw_bad_exception() { thrown("bad_exception"); }
void __throw_bad_array_new_length() { thrown("bad_array_new_length"); }
void __throw_logic_error(const char* /*what*/) { thrown("logic_error"); }
void __throw_domain_error(const char* /*what*/) { thrown("domain_error"); }
void __throw_invalid_argument(const char* /*what*/) { thrown("invalid_argument"); }
void __throw_length_error(const char* /*what*/) { thrown("length_error"); }
void __throw_out_of_range(const char* /*what*/) { thrown("out_of_range"); }
void __throw_out_of_range_fmt(const char* /*format*/, ...) { thrown("out_of_range"); }
void __throw_runtime_error(const char* /*what*/) { thrown("runtime_error"); }
void __throw_range_error(const char* /*what*/) { thrown("range_error"); }
void __throw_overflow_error(const char* /*what*/) { thrown("overflow_error"); }
void __throw_underflow_error(const char* /*what*/) { thrown("underflow_error"); }
}  // namespace std

// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming, cert-dcl58-cpp)
