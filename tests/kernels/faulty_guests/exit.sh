#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=dash
# A guest whose init ends half-way: the kernel panics, and the matrix must
# report the panic and the log that ends early.
echo
echo "qls-guest begin"
exit 1
