# SPDX-License-Identifier: Apache-2.0
"""Roots: checked and resolved before a run makes them writable."""

import os
import pwd
import stat
import tempfile

from ._errors import RootRefused

# Symbolic links followed in one root before it is refused, as the kernel's.
MAX_LINKS = 40

# What every workspace-write run gets inside its scratch root, relative to
# it. HOME is left alone on purpose: moved, it takes away the user's git
# identity, rustup's toolchains, cargo's registry and the user's
# site-packages, and a write to ~/.bashrc would "succeed" into a folder that
# is thrown away. Left in place it is readable and not writable, so such a
# write fails where the tool can say so. CARGO_HOME and RUSTUP_HOME stay too,
# for the same reason.
SCRATCH_VARIABLES = (
    ("TMPDIR", "tmp"),
    ("TMP", "tmp"),
    ("TEMP", "tmp"),
    ("XDG_CACHE_HOME", "cache"),
    ("PIP_CACHE_DIR", "cache/pip"),
    ("npm_config_cache", "cache/npm"),
    ("CCACHE_DIR", "cache/ccache"),
)


def beneath(path, folder):
    """Whether `path` is `folder` or inside it (both resolved bytes)."""
    return (folder == b"/" or path == folder
            or path.startswith(folder + b"/"))


def strictly_beneath(path, folder):
    return path != folder and beneath(path, folder)


def resolve(path, writable, want_directory=True):
    """`path` made absolute and free of links, component by component.

    The kernel's own lookup rules (a link is expanded before a ".." after
    it), with one refusal: a link in a folder that a confined run could
    write, since the command could have made it point anywhere.
    """
    if not path.startswith(b"/"):
        raise RootRefused(path, "not an absolute path")
    resolved = b"/"
    pending = [part for part in reversed(path.split(b"/")) if part]
    links = 0
    while pending:
        part = pending.pop()
        if part == b".":
            continue
        if part == b"..":
            resolved = os.path.dirname(resolved)
            continue
        candidate = os.path.join(resolved, part)
        try:
            mode = os.lstat(candidate).st_mode
        except FileNotFoundError:
            raise RootRefused(path, "does not exist") from None
        except OSError as error:
            raise RootRefused(path, error.strerror) from None
        if not stat.S_ISLNK(mode):
            resolved = candidate
            continue
        if any(beneath(resolved, folder) for folder in writable):
            raise RootRefused(path, f"passes through the symbolic link "
                              f"{os.fsdecode(candidate)!r}, in a folder a "
                              f"confined run can write")
        links += 1
        if links > MAX_LINKS:
            raise RootRefused(path, "too many symbolic links")
        target = os.readlink(candidate)
        if target.startswith(b"/"):
            resolved = b"/"
        pending.extend(part for part in reversed(target.split(b"/")) if part)
    if want_directory and not stat.S_ISDIR(os.stat(resolved).st_mode):
        raise RootRefused(path, "not a directory")
    return resolved


def homes():
    """The user's home folders: the password file's and HOME, resolved."""
    found = set()
    try:
        found.add(os.path.realpath(os.fsencode(
            pwd.getpwuid(os.geteuid()).pw_dir)))
    except KeyError:
        pass
    if os.environb.get(b"HOME", b"").startswith(b"/"):
        found.add(os.path.realpath(os.environb[b"HOME"]))
    return found


def resolve_roots(roots, writable, *, allow_home=False):
    """The roots, checked and resolved, as bytes; raises RootRefused.

    Each must be an absolute path of an existing directory. Links are
    followed, except a link in a folder of `writable` (what confined runs
    could write). Refused: a root beneath another root of the same run, or
    strictly beneath a folder of `writable` (the command could have
    replaced it by a link since); "/", the user's home and any folder that
    holds it, unless `allow_home`. Duplicates count once.
    """
    resolved = []
    for root in roots:
        path = os.fsencode(root)
        real = resolve(path, writable)
        if not allow_home and (real == b"/" or any(
                beneath(home, real) for home in homes())):
            raise RootRefused(path, "it is \"/\" or holds the user's home "
                              "(pass allow_home=True to mean it)")
        for folder in writable:
            if strictly_beneath(real, folder):
                raise RootRefused(path, f"beneath {os.fsdecode(folder)!r}, "
                                  f"which a confined run could write")
        if real not in resolved:
            resolved.append(real)
    for real in resolved:
        for other in resolved:
            if strictly_beneath(real, other):
                raise RootRefused(real, f"beneath the other root "
                                  f"{os.fsdecode(other)!r}")
    return resolved


def make_scratch(parent, writable):
    """A fresh scratch root beneath `parent`, with its folders made."""
    real_parent = resolve(os.fsencode(parent), writable)
    for folder in writable:
        if beneath(real_parent, folder):
            raise RootRefused(real_parent, f"the scratch folder's parent is "
                              f"beneath {os.fsdecode(folder)!r}, which a "
                              f"confined run could write")
    scratch = tempfile.mkdtemp(prefix=b"qls-run-", dir=real_parent)
    for _, folder in SCRATCH_VARIABLES:
        os.makedirs(os.path.join(scratch, os.fsencode(folder)), exist_ok=True)
    return scratch
