#!/bin/sh
# Exports a checkout's working tree as `git archive` does (no .git, no build output, ignored files
# left out), changes and new files included, through a private index so that the checkout's own
# index is left alone. Prints the revision of HEAD.
#   export_tree.sh <checkout> <empty destination directory>
set -eu
src=$1
dest=$2
index=$(mktemp)
trap 'rm -f "$index"' EXIT
GIT_INDEX_FILE=$index git -C "$src" read-tree HEAD
GIT_INDEX_FILE=$index git -C "$src" add -A
tree=$(GIT_INDEX_FILE=$index git -C "$src" write-tree)
git -C "$src" archive "$tree" | tar -x -C "$dest"
git -C "$src" rev-parse HEAD
