// SPDX-License-Identifier: Apache-2.0
// Hiding a path from a ruleset that has no deny rule: the read rights go not
// to a folder above the hidden path but to every entry of each folder on the
// way to it, except the entry the way goes through. What is decided here is
// pure: which folders are on the way, and which entries of a folder's
// listing get which rights. Private to the filesystem confinement.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs_policy/access_policy.h"

namespace qls {

// The non-empty components of an absolute path: "/a//b/" gives "a", "b"; "/" none.
std::vector<std::string_view> path_components(std::string_view path);

// The folders on the way from each of `bases` to each hidden path strictly
// beneath it, each folder once, with the union of the names the ways go
// through. A hidden path inside another one adds nothing (the outer one
// hides all of it). Every folder comes after its parent when the parent is
// in the list; a folder whose parent is not is one of `bases`.
std::vector<HidingAncestor> hiding_ancestors(std::span<const std::string> bases,
                                             std::span<const HiddenPath> hidden);

// The entries of linux_dirent64 records, as getdents64 wrote them one after
// another, "." and ".." left out. The names point into `records`.
std::vector<ListedEntry> parse_listing(std::span<const char> records);

// A grant on one entry of a folder on the way.
struct EntryRule {
  std::string_view name;         // within the folder; points into the listing
  std::uint64_t allowed_access;  // FS_READ_SET, or its file part for what is no directory
  bool check_type;               // the listing did not say what it is: look before adding
};

// The rules that hide the entries named in `on_the_way` beneath a folder,
// from that folder's listing: every other entry may be read, listed and
// executed. A symbolic link gets no rule: following it reaches its target,
// whose own rules decide, and a rule on the link itself would grant nothing.
std::vector<EntryRule> rules_hiding(std::span<const ListedEntry> listing,
                                    std::span<const std::string> on_the_way);

// The first entry named in `on_the_way` that the listing shows to be a
// symbolic link, or an empty view: the way to a hidden path must not pass
// through one, since what it points to would stay readable.
std::string_view link_on_the_way(std::span<const ListedEntry> listing,
                                 std::span<const std::string> on_the_way);

}  // namespace qls
