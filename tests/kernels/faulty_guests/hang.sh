#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=dash
# A guest that starts and never powers off: the matrix must stop it at its
# time limit and say so.
echo
echo "qls-guest begin"
while :; do /bin/busybox sleep 60; done
