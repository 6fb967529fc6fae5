// SPDX-License-Identifier: Apache-2.0
// Just enough of an ELF64 reader for the package tests to say how a built
// binary is linked: its type, its segments, its dynamic entries and the
// bytes of a named section.
#pragma once

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qls::testing {

class ElfImage {
 public:
  // An empty image (valid() false) when the file is not a 64-bit ELF file.
  explicit ElfImage(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    bytes_ = bytes.str();
    if (bytes_.size() < sizeof(Elf64_Ehdr) ||
        bytes_.compare(0, 4,
                       "\x7f"
                       "ELF") != 0 ||
        bytes_[EI_CLASS] != ELFCLASS64) {
      bytes_.clear();
    }
  }

  [[nodiscard]] bool valid() const { return !bytes_.empty(); }
  [[nodiscard]] Elf64_Ehdr header() const { return at<Elf64_Ehdr>(0); }

  [[nodiscard]] std::vector<Elf64_Phdr> segments() const {
    const Elf64_Ehdr h = header();
    std::vector<Elf64_Phdr> result;
    for (unsigned i = 0; i < h.e_phnum; ++i) {
      result.push_back(at<Elf64_Phdr>(h.e_phoff + std::uint64_t{i} * h.e_phentsize));
    }
    return result;
  }

  [[nodiscard]] std::optional<Elf64_Phdr> segment(std::uint32_t type) const {
    for (const Elf64_Phdr& s : segments()) {
      if (s.p_type == type) return s;
    }
    return std::nullopt;
  }

  // The entries of the dynamic segment, up to DT_NULL; none without one.
  [[nodiscard]] std::vector<Elf64_Dyn> dynamic_entries() const {
    std::vector<Elf64_Dyn> result;
    const std::optional<Elf64_Phdr> dynamic = segment(PT_DYNAMIC);
    if (!dynamic) return result;
    for (std::uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic->p_filesz;
         offset += sizeof(Elf64_Dyn)) {
      const auto entry = at<Elf64_Dyn>(dynamic->p_offset + offset);
      if (entry.d_tag == DT_NULL) break;
      result.push_back(entry);
    }
    return result;
  }

  // The value of the first dynamic entry with `tag`, or 0.
  [[nodiscard]] std::uint64_t dynamic_value(std::int64_t tag) const {
    for (const Elf64_Dyn& entry : dynamic_entries()) {
      if (entry.d_tag == tag) return entry.d_un.d_val;
    }
    return 0;
  }

  // The file bytes of the section called `name`, or nothing.
  [[nodiscard]] std::optional<std::string> section(std::string_view name) const {
    const Elf64_Ehdr h = header();
    if (h.e_shoff == 0 || h.e_shstrndx >= h.e_shnum) return std::nullopt;
    const auto names = at<Elf64_Shdr>(h.e_shoff + std::uint64_t{h.e_shstrndx} * h.e_shentsize);
    for (unsigned i = 0; i < h.e_shnum; ++i) {
      const auto s = at<Elf64_Shdr>(h.e_shoff + std::uint64_t{i} * h.e_shentsize);
      if (names.sh_offset + s.sh_name >= bytes_.size()) continue;
      if (std::string_view(bytes_.c_str() + names.sh_offset + s.sh_name) != name) continue;
      if (s.sh_type == SHT_NOBITS || s.sh_offset + s.sh_size > bytes_.size()) return std::nullopt;
      return bytes_.substr(s.sh_offset, s.sh_size);
    }
    return std::nullopt;
  }

 private:
  // A record at `offset`; zeros where the file ends before it.
  template <typename Record>
  [[nodiscard]] Record at(std::uint64_t offset) const {
    Record record{};
    if (offset < bytes_.size()) {
      std::memcpy(&record, bytes_.data() + offset,
                  std::min<std::uint64_t>(sizeof record, bytes_.size() - offset));
    }
    return record;
  }

  std::string bytes_;
};

// Whether the image needs a program interpreter or shared objects to run. A
// static position-independent image has a dynamic segment, for relocating
// itself, but asks for neither.
inline bool is_dynamically_linked(const ElfImage& image) {
  if (image.segment(PT_INTERP)) return true;
  for (const Elf64_Dyn& entry : image.dynamic_entries()) {
    if (entry.d_tag == DT_NEEDED) return true;
  }
  return false;
}

}  // namespace qls::testing
