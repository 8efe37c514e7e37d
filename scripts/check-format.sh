#!/usr/bin/env bash
# Checks that C++ files follow .clang-format, with clang-format-14 (other
# versions format some constructs differently).
#   scripts/check-format.sh            the C++ files changed (committed or
#                                      not, new files too) since the commit
#                                      that formatted the whole tree, whose
#                                      hash .clang-format-base holds
#   scripts/check-format.sh FILE...    these files
# Until .clang-format-base exists nothing is checked. Prints the fixes as
# clang-format's warnings and fails when a file needs any; to apply them:
#   clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

tool=clang-format-14
command -v "$tool" >/dev/null || { echo "check-format: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }

is_cpp() { case "$1" in *.cpp | *.h | *.cc | *.hpp) return 0 ;; esac; return 1; }

files=()
if [ $# -gt 0 ]; then
  for f in "$@"; do is_cpp "$f" && files+=("$f"); done
else
  if [ ! -f .clang-format-base ]; then
    echo "check-format: no .clang-format-base yet (the tree is not formatted as a whole): nothing checked"
    exit 0
  fi
  base=$(tr -d '[:space:]' < .clang-format-base)
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout, cannot tell what changed: nothing checked"
    exit 0
  fi
  if git cat-file -e "$base^{commit}" 2>/dev/null; then
    changed=$( (git diff --name-only --diff-filter=ACMR "$base" --; git ls-files --others --exclude-standard) | sort -u)
    what="changed since ${base:0:12}"
  else
    # A shallow clone lacks the base; every file was formatted by then.
    changed=$(git ls-files)
    what="all (the formatting commit ${base:0:12} is not in this clone)"
  fi
  while IFS= read -r f; do
    [ -n "$f" ] && [ -f "$f" ] && is_cpp "$f" && files+=("$f")
  done <<< "$changed"
  echo "check-format: ${#files[@]} C++ file(s), $what"
fi

[ ${#files[@]} -eq 0 ] && exit 0
if ! "$tool" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above do not follow .clang-format; run: $tool -i FILE..." >&2
  exit 1
fi
