#!/usr/bin/env bash
# Copies what the simulated equipment ships for the demo into the demo's data folder, as
# run.sh does before it starts a program against the simulator:
#   bash scripts/demo-files.sh <shipped folder> <demo home>
# The files go to <demo home>/data/norv-Haus/. A file is copied when the demo lacks it, or
# when the shipped file changed and the demo's copy is still as it was copied (the sums of
# what was copied are kept in <demo home>/demo-files.sha256). A file changed in the demo, by
# the user or by a program that saved its settings there, stays as it is. Nothing is written
# through a link: a link at a file's name is left alone, and a folder of the demo that is a
# link (to the user's own data folder, say) stops the copy with exit code 1.
set -uo pipefail
FROM="${1:-}"
HOME_DIR="${2:-}"
if [[ -z "$FROM" || -z "$HOME_DIR" || ! -d "$FROM" ]]; then
  echo "demo-files.sh: usage: demo-files.sh <shipped folder> <demo home>" >&2
  exit 2
fi
FROM="${FROM%/}"
DEST="$HOME_DIR/data/norv-Haus"
RECORD="$HOME_DIR/demo-files.sha256"

# The demo's own folders, made where missing; one that is a link, or no folder, is not ours.
for dir in "$HOME_DIR" "$HOME_DIR/data" "$DEST"; do
  if [[ -L "$dir" ]]; then
    echo "run.sh: $dir is a link (to $(readlink -- "$dir")): the demo keeps its data in a folder" \
         "of its own and writes nothing through a link. Remove the link or choose another build folder." >&2
    exit 1
  fi
  if [[ -e "$dir" && ! -d "$dir" ]]; then
    echo "run.sh: $dir is no folder: the demo's files cannot be put there." >&2
    exit 1
  fi
  mkdir -p -- "$dir" || exit 1
done

declare -A copied=()
if [[ -f "$RECORD" && ! -L "$RECORD" ]]; then
  while read -r sum rel; do
    [[ -n "$sum" && -n "$rel" ]] && copied["$rel"]="$sum"
  done <"$RECORD"
fi
sum_of() { sha256sum -- "$1" | cut -d' ' -f1; }

kept=()
left=()
failed=0
while IFS= read -r -d '' src; do
  rel="${src#"$FROM"/}"
  dst="$DEST/$rel"
  # A folder on the way that is a link, or no folder, takes nothing of the demo.
  parent="$(dirname -- "$rel")"
  skip=""
  while [[ "$parent" != "." ]]; do
    if [[ -L "$DEST/$parent" || ( -e "$DEST/$parent" && ! -d "$DEST/$parent" ) ]]; then
      skip=1
      break
    fi
    parent="$(dirname -- "$parent")"
  done
  if [[ -n "$skip" ]]; then
    left+=("$rel")
    continue
  fi
  if [[ -d "$src" ]]; then
    if [[ -L "$dst" || ( -e "$dst" && ! -d "$dst" ) ]]; then
      left+=("$rel/")
    else
      mkdir -p -- "$dst" || failed=1
    fi
    continue
  fi
  if [[ -L "$dst" || ( -e "$dst" && ! -f "$dst" ) ]]; then
    left+=("$rel")
    continue
  fi
  new="$(sum_of "$src")"
  if [[ -e "$dst" ]]; then
    now="$(sum_of "$dst")"
    if [[ "$now" == "$new" ]]; then
      copied["$rel"]="$new"
      continue
    fi
    if [[ "$now" != "${copied[$rel]:-}" ]]; then
      kept+=("$rel")
      continue
    fi
  fi
  # Under a fresh name beside it, then renamed into place: never written through a name.
  tmp="$(mktemp -- "$dst.~XXXXXX")" &&
    cp -p -- "$src" "$tmp" &&
    mv -f -T -- "$tmp" "$dst" &&
    copied["$rel"]="$new" || { rm -f -- "${tmp:-}"; failed=1; }
done < <(find "$FROM" -mindepth 1 \( -type d -o -type f \) -print0 | sort -z)

if ((${#kept[@]})); then
  echo "run.sh: kept as changed in the demo ($DEST; the checkout's versions are in $FROM): ${kept[*]}"
fi
if ((${#left[@]})); then
  echo "run.sh: left as they are in $DEST (links, or not what the demo ships there): ${left[*]}" >&2
fi

tmp="$(mktemp -- "$RECORD.~XXXXXX")" || exit 1
for rel in "${!copied[@]}"; do
  printf '%s %s\n' "${copied[$rel]}" "$rel"
done | sort -k2 >"$tmp" && mv -f -T -- "$tmp" "$RECORD" || { rm -f -- "$tmp"; exit 1; }
exit "$failed"
