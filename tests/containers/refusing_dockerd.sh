#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A docker daemon that cannot start, as dockerd ends when it cannot: the
# matrix must name this cause in each docker row.
echo "failed to start daemon: this daemon refuses on purpose" >&2
exit 1
