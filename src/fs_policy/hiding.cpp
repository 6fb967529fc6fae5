// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/hiding.h"

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>

namespace qls {
namespace {

// The start of a linux_dirent64 record, in the kernel's layout: inode,
// offset, record length, type, then the NUL-terminated name.
constexpr std::size_t RECORD_LENGTH_AT = 16;
constexpr std::size_t TYPE_AT = 18;
constexpr std::size_t NAME_AT = 19;

std::string joined(std::span<const std::string_view> components) {
  if (components.empty()) return "/";
  std::string path;
  for (const std::string_view component : components) {
    path += '/';
    path += component;
  }
  return path;
}

bool names(std::span<const std::string> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Whether `path` lies within a hidden path other than itself (the same
// path given twice counts once: the first one stands).
bool inside_another(std::span<const HiddenPath> hidden, std::size_t index) {
  for (std::size_t other = 0; other < hidden.size(); ++other) {
    if (other == index) continue;
    if (!path_within(hidden[index], hidden[other])) continue;
    const bool same = path_within(hidden[other], hidden[index]);
    if (!same || other < index) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return components;
}

bool path_within(std::string_view path, std::string_view folder) {
  const std::vector<std::string_view> inner = path_components(path);
  const std::vector<std::string_view> outer = path_components(folder);
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::vector<HidingAncestor> hiding_ancestors(std::span<const std::string> bases,
                                             std::span<const HiddenPath> hidden) {
  // Keyed by depth, then path: every parent before its children.
  std::map<std::pair<std::size_t, std::string>, std::vector<std::string>> folders;
  for (std::size_t index = 0; index < hidden.size(); ++index) {
    if (inside_another(hidden, index)) continue;
    const std::vector<std::string_view> way = path_components(hidden[index]);
    for (const std::string& base : bases) {
      const std::size_t depth = path_components(base).size();
      if (depth >= way.size() || !path_within(hidden[index], base)) continue;
      for (std::size_t at = depth; at < way.size(); ++at) {
        std::vector<std::string>& on_the_way = folders[{at, joined(std::span(way).first(at))}];
        if (!names(on_the_way, way[at])) on_the_way.emplace_back(way[at]);
      }
    }
  }

  std::vector<HidingAncestor> ancestors;
  ancestors.reserve(folders.size());
  std::map<std::string, std::size_t> index_of;
  for (auto& [key, on_the_way] : folders) {
    const std::vector<std::string_view> components = path_components(key.second);
    HidingAncestor folder;
    folder.path = key.second;
    if (!components.empty()) {
      folder.name = std::string(components.back());
      const std::string parent = joined(std::span(components).first(components.size() - 1));
      if (const auto found = index_of.find(parent); found != index_of.end()) {
        folder.parent = found->second;
      }
    }
    folder.on_the_way = std::move(on_the_way);
    ancestors.push_back(std::move(folder));
    index_of.emplace(ancestors.back().path, ancestors.size() - 1);
  }
  return ancestors;
}

namespace {

// The length of the record at `at`, or 0 when there is no whole record
// there: a record the kernel did not write whole ends the listing.
std::size_t record_length(std::span<const char> records, std::size_t at) {
  if (at + NAME_AT >= records.size()) return 0;
  unsigned short length = 0;
  std::memcpy(&length, records.data() + at + RECORD_LENGTH_AT, sizeof length);
  if (length <= NAME_AT || at + length > records.size()) return 0;
  return length;
}

}  // namespace

std::vector<ListedEntry> parse_listing(std::span<const char> records) {
  // Counted first, so that the entries take one allocation of their size.
  std::size_t count = 0;
  for (std::size_t at = 0, length = 0; (length = record_length(records, at)) != 0; at += length) {
    ++count;
  }
  std::vector<ListedEntry> entries;
  entries.reserve(count);
  std::size_t at = 0;
  while (const std::size_t length = record_length(records, at)) {
    const char* name = records.data() + at + NAME_AT;
    const std::string_view entry(name, strnlen(name, length - NAME_AT));
    if (entry != "." && entry != "..") {
      entries.push_back({entry, static_cast<unsigned char>(records[at + TYPE_AT])});
    }
    at += length;
  }
  return entries;
}

std::vector<EntryRule> rules_hiding(std::span<const ListedEntry> listing,
                                    std::span<const std::string> on_the_way) {
  std::vector<EntryRule> rules;
  rules.reserve(listing.size());
  for (const ListedEntry& entry : listing) {
    if (entry.type == DT_LNK || names(on_the_way, entry.name)) continue;
    switch (entry.type) {
      case DT_DIR:
        rules.push_back({entry.name, FS_READ_SET, false});
        break;
      case DT_UNKNOWN:
        rules.push_back({entry.name, FS_READ_SET, true});
        break;
      default:
        rules.push_back({entry.name, FS_READ_SET & FS_FILE_SET, false});
        break;
    }
  }
  return rules;
}

std::string_view link_on_the_way(std::span<const ListedEntry> listing,
                                 std::span<const std::string> on_the_way) {
  for (const ListedEntry& entry : listing) {
    if (entry.type == DT_LNK && names(on_the_way, entry.name)) return entry.name;
  }
  return {};
}

}  // namespace qls
