#!/usr/bin/env bash
# Runs clang-tidy-14 with the checks of .clang-tidy (warnings fail) on
#   scripts/check-tidy.sh [-p BUILD_DIR]            the C++ files changed
#                                                   since the commit named in
#                                                   .clang-tidy-base (else
#                                                   .clang-format-base)
#   scripts/check-tidy.sh [-p BUILD_DIR] FILE...    these files
# A changed header is checked through the source file of the same name (and
# its findings are shown); a file the build does not compile is skipped.
# BUILD_DIR (default: build) must be configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON and built, for its generated headers.
# Checking the whole tree takes about a minute per file and core, too long
# for every test run; this checks what a change touched.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [ "${1:-}" = "-p" ]; then
  build=$2
  shift 2
fi
tool=clang-tidy-14
command -v "$tool" >/dev/null || { echo "check-tidy: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "check-tidy: no $db (configure $build with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2; exit 1; }

is_cpp() { case "$1" in *.cpp | *.h | *.cc | *.hpp) return 0 ;; esac; return 1; }

wanted=()
if [ $# -gt 0 ]; then
  for f in "$@"; do is_cpp "$f" && wanted+=("$f"); done
else
  # .clang-tidy-base names a commit at which every C++ file passed these
  # checks, so only what changed since needs them; it moves forward after
  # a run that checked everything changed since the last one (CONTRIBUTING.md),
  # which keeps this step from growing with every change.
  basefile=.clang-tidy-base
  [ -f "$basefile" ] || basefile=.clang-format-base
  if [ ! -f "$basefile" ]; then
    echo "check-tidy: no .clang-tidy-base or .clang-format-base yet: nothing checked"
    exit 0
  fi
  base=$(tr -d '[:space:]' < "$basefile")
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1 || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
    echo "check-tidy: cannot tell what changed since ${base:0:12} (no git history here): nothing checked"
    exit 0
  fi
  while IFS= read -r f; do
    [ -n "$f" ] && [ -f "$f" ] && is_cpp "$f" && wanted+=("$f")
  done < <( (git diff --name-only --diff-filter=ACMR "$base" --; git ls-files --others --exclude-standard) | sort -u)
fi

# The build's source files, relative to the top folder.
top=$(pwd -P)
mapfile -t compiled < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" | sed "s|^$top/||" | sort -u)
is_compiled() { printf '%s\n' "${compiled[@]}" | grep -qxF "$1"; }

sources=()
headers=()
for f in ${wanted[@]+"${wanted[@]}"}; do
  case "$f" in
    *.h | *.hpp)
      headers+=("$f")
      stem="${f%.*}"
      for ext in cpp cc; do is_compiled "$stem.$ext" && sources+=("$stem.$ext"); done
      ;;
    *)
      if is_compiled "$f"; then sources+=("$f"); else echo "check-tidy: $f is not compiled by $build: skipped"; fi
      ;;
  esac
done
[ ${#sources[@]} -eq 0 ] && { echo "check-tidy: no source file to check"; exit 0; }
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)

filter='^$'
if [ ${#headers[@]} -gt 0 ]; then
  filter=$(printf '%s\n' "${headers[@]}" | sed 's/[.[\*^$+?(){}|]/\\&/g; s|^|/|; s|$|$|' | paste -sd'|')
fi

# The build's precompiled headers are GCC's, which clang cannot read: the
# checks see each file with its own includes only.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed 's| -Winvalid-pch -include [^ "]*/cmake_pch\.hxx||g' "$db" > "$commands/compile_commands.json"

echo "check-tidy: ${#sources[@]} file(s): ${sources[*]}"
start=$SECONDS
# clang-tidy counts the diagnostics it hid ("N warnings generated."): noise.
set +e
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 "$tool" -p "$commands" --quiet --header-filter="$filter" 2>&1 |
  grep -vE '^[0-9]+ warnings? generated\.$'
status=${PIPESTATUS[1]}
set -e
echo "check-tidy: $((SECONDS - start)) s"
[ $status -eq 0 ] || echo "check-tidy: clang-tidy found faults above (see .clang-tidy for the checks)" >&2
exit $status
