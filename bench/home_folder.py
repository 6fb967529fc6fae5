#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes a typical home folder for measuring --hide, and prints the options.

    home_folder.py PATH

PATH (which must not exist) becomes a home folder of 100 entries: the
usual secret locations of a developer's home (ssh, gnupg, cloud and cluster
credentials, netrc, git credentials, package-registry tokens, the GitHub
CLI's hosts file, docker's config), a .config folder of 20 entries, and
ordinary files and folders for the rest. Prints the --hide option of each
secret location on one line, for paired.py --with-options.
"""
import os
import sys

SECRETS = [".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".kube", ".netrc",
           ".git-credentials", ".npmrc", ".pypirc", ".cargo/credentials.toml",
           ".config/gh/hosts.yml", ".docker/config.json"]
ENTRIES = 100
CONFIG_ENTRIES = 20


def touch(path, content="x\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(content)


def main(home):
    os.makedirs(home)
    for secret in SECRETS:
        path = os.path.join(home, secret)
        if "." in os.path.basename(path)[1:] or secret in (".netrc", ".git-credentials", ".npmrc",
                                                          ".pypirc"):
            touch(path, "secret\n")
        else:
            touch(os.path.join(path, "key"), "secret\n")
    touch(os.path.join(home, ".cargo/bin/cargo"))
    touch(os.path.join(home, ".docker/buildx/current"))
    for i in range(CONFIG_ENTRIES - len(os.listdir(os.path.join(home, ".config")))):
        touch(os.path.join(home, f".config/app{i}/settings"))
    for i in range(ENTRIES - len(os.listdir(home))):
        if i % 3 == 0:
            touch(os.path.join(home, f"folder{i}/file"))
        else:
            touch(os.path.join(home, f"file{i}.txt"))
    assert len(os.listdir(home)) == ENTRIES
    print(" ".join(f"--hide {os.path.join(home, secret)}" for secret in SECRETS))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    main(sys.argv[1])
