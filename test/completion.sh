#!/usr/bin/env bash
# The programs' bash completion as a user gets it: installed by `cmake --install` from BUILD_DIR
# into a prefix of its own, found there by bash-completion's own loader (through XDG_DATA_DIRS,
# as it finds /usr/share and /usr/local/share), and run on command lines in a folder of sample
# files, each completion compared with what it should offer; and the completion files sourced from
# the tree and from the prefix, as the README says, registered for every program.
# Usage: completion.sh BUILD_DIR [SKIP_LOG]
set -euo pipefail
build=$(cd "$1" && pwd)
skiplog=${2:-}
machinery=/usr/share/bash-completion/bash_completion

# Without bash-completion this cannot run: say so, and fail where every test must run.
if [[ ! -f $machinery ]]; then
  why="bash completion: no $machinery (Debian package bash-completion)"
  [[ -z $skiplog ]] || echo "$why" >>"$skiplog"
  echo "$why"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/files/sub" "$work/home"
# rompic and its completion are there when rompic was built (LODRANE_ROMPIC).
programs=(lodrane quorvin)
expect=("complete -F _lodrane lodrane" "complete -F _lodrane quorvin")
if [[ -x $work/prefix/bin/rompic ]]; then
  programs+=(rompic)
  expect+=("complete -F _rompic rompic")
fi
touch "$work/files/"{a.png,B.PNG,card.pic,rom.bin}

# Command line (a trailing blank: a new word), what the completion offers, sorted.
cases=(
  'lodrane |B.PNG a.png card.pic rom.bin sub'
  'lodrane rom.bin s|sub'
  'lodrane rom.bin card.pic |'
  'quorvin r|rom.bin'
  'quorvin rom.bin card.pic 1|'
  'rompic |convert find make palette peek render'
  'rompic pa|palette'
  'rompic re|render'
  'rompic f|find'
  'rompic find -|--align --any-palette --help --palette --pixels'
  'rompic find --a|--align --any-palette'
  'rompic find --align |'
  'rompic find --palette c|card.pic'
  'rompic find c|card.pic'
  'rompic find card.pic r|rom.bin'
  'rompic find --pixels card.pic --align 2 r|rom.bin'
  'rompic find card.pic rom.bin |'
  'rompic find --palette card.pic r|rom.bin'
  'rompic find --palette card.pic rom.bin |'
  'rompic -|--help --version'
  'rompic make -|--dither= --exact --help --palette --palette-at -o'
  'rompic make --palette c|card.pic'
  'rompic make --palette-at r|rom.bin'
  'rompic make --palette-at rom.bin |'
  'rompic make --palette-at rom.bin 100 |B.PNG a.png sub'
  'rompic make --palette card.pic a.png |'
  'rompic make --di|--dither='
  'rompic make --dither=|fs none'
  'rompic make --dither=f|fs'
  'rompic make |B.PNG a.png sub'
  'rompic make a.png |'
  'rompic make -o |B.PNG a.png card.pic rom.bin sub'
  'rompic make --exact -o c|card.pic'
  'rompic render -|--help --scale -o -w'
  'rompic render -w 16 c|card.pic'
  'rompic render card.pic |'
  'rompic peek -|--help --like --pixels --scale -H -n -o -w'
  'rompic peek --pixels -|--help --like --palette --palette-at --pixels --scale -H -n -o -w'
  'rompic peek --pixels --palette-at r|rom.bin'
  'rompic peek --pixels --palette-at rom.bin |'
  'rompic peek --pixels --palette-at rom.bin 1c1 -w 4 -n 8 r|rom.bin'
  'rompic co|convert'
  'rompic convert -|--colours --help --pixels -o'
  'rompic convert |card.pic sub'
  'rompic convert --pixels -o |B.PNG a.png card.pic rom.bin sub'
  'rompic convert card.pic |'
  'rompic peek -w |'
  'rompic peek --scale |'
  'rompic peek -w 16 --like c|card.pic'
  'rompic peek -w 16 -n 4 r|rom.bin'
  'rompic peek -w 16 -n 4 rom.bin |'
  'rompic peek -w 16 -n 4 -- r|rom.bin'
  'rompic palette -|--at --help -o'
  'rompic palette |B.PNG a.png card.pic rom.bin sub'
  'rompic palette card.pic |'
  'rompic palette -o |sub'
  'rompic palette --at r|rom.bin'
  'rompic palette --at rom.bin |'
  'rompic palette --at rom.bin 100 |'
  'rompic palette -o out.hex --at rom.bin 100 |'
  'rompic paint |'
)
if [[ ! -x $work/prefix/bin/rompic ]]; then
  for k in "${!cases[@]}"; do
    [[ ${cases[k]} != rompic* ]] || unset 'cases[k]'
  done
  cases=("${cases[@]}")
fi

# In a shell of its own with nothing but bash-completion and the prefix's share folder: loads each
# program's completion as bash-completion does on the first Tab, checks how it is registered, and
# prints, a line a case, what each command line completes to.
results=$(cd "$work/files" && env -i HOME="$work/home" PATH="$PATH" XDG_DATA_DIRS="$work/prefix/share" \
  bash --norc --noprofile -c '
  . "$1"
  read -ra programs <<<"$2"
  shift 2
  for program in "${programs[@]}"; do
    __load_completion "$program" || { echo "no completion found for $program"; exit 1; }
  done
  complete -p "${programs[@]}"
  for line in "$@"; do
    # The words as bash splits them for completion: at blanks, and at "=" which is a word of its own.
    COMP_WORDS=()
    for word in $line; do
      while [[ $word == *=* ]]; do
        [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
        COMP_WORDS+=("=")
        word=${word#*=}
      done
      [[ -n $word ]] && COMP_WORDS+=("$word")
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
    registered=$(complete -p "${COMP_WORDS[0]}")
    function=${registered#*-F }
    function=${function%% *}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " " | sed "s/^/= /"
  done
' completion "$machinery" "${programs[*]}" "${cases[@]%%|*}")

failed=0
mapfile -t lines <<<"$results"
for k in "${!expect[@]}"; do
  if [[ ${lines[k]:-} != "${expect[k]}" ]]; then
    echo "registered as \"${lines[k]:-}\", not \"${expect[k]}\""
    failed=$((failed + 1))
  fi
done
for k in "${!cases[@]}"; do
  got=${lines[k + ${#expect[@]}]:-}
  got=${got#= }
  got=${got#=}
  want=${cases[k]#*|}
  if [[ $got != "$want" ]]; then
    echo "\"${cases[k]%%|*}\" completes to \"$got\", not \"$want\""
    failed=$((failed + 1))
  fi
done
# As the README loads them without the loader's search: sourced from the tree and from the
# prefix, in a shell where bash-completion is loaded and its search finds neither.
tree=$(cd "$(dirname "$0")/../completion" && pwd)
for from in "$tree" "$work/prefix/share/bash-completion/completions"; do
  got=$(env -i HOME="$work/home" PATH="$PATH" XDG_DATA_DIRS="$work/nowhere" \
    bash --norc --noprofile -c '
    . "$1"
    read -ra programs <<<"$3"
    for program in "${programs[@]}"; do
      [[ $program == quorvin ]] || source "$2/$program"
    done
    complete -p "${programs[@]}"
  ' sourced "$machinery" "$from" "${programs[*]}" 2>&1 || true)
  want=$(printf '%s\n' "${expect[@]}")
  if [[ $got != "$want" ]]; then
    printf 'sourced from %s, registered as:\n%s\nnot:\n%s\n' "$from" "$got" "$want"
    failed=$((failed + 1))
  fi
done
echo "bash completion: ${#cases[@]} command lines, $failed wrong"
((failed == 0))
