#!/usr/bin/env bash
# The manual page as man shows it: no warning from groff, a NAME line that whatis can index, and
# what it says agrees with the program it describes: the same version as the usage screen, every
# sound setting the program takes, every prosign its usage screen lists.
#   man_page_test.sh PAGE PROGRAM
set -uo pipefail
page=$1 program=$2
failed=0
fail() { echo "FAILED: $*"; failed=1; }
export LC_ALL=C.UTF-8 MANWIDTH=80

# In a UTF-8 locale and in the C locale, where man writes ASCII.
for locale in C.UTF-8 C; do
  warnings=$(LC_ALL=$locale man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "groff warns in $locale: $warnings"
done
whatis=$(lexgrog "$page")
[[ $whatis == *': "zingtap - send a message as Morse code'* ]] || fail "lexgrog: $whatis"

text=$(man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done

# Line 2 of the usage screen ends in ", vVERSION"; the page's footer begins "zingtap VERSION".
version=$("$program" | sed -n 2p | tr -d '\r')
version=${version##*, v}
[[ -n $version ]] && grep -qE "^zingtap $version +" <<<"$text" ||
  fail "the page's footer does not give the usage screen's version '$version'"

# The values the program lists when it refuses a setting, each described in the page.
for variable in ZINGTAP_SOUND ZINGTAP_TEXT; do
  grep -qE "^ +$variable\$" <<<"$text" || fail "$variable is not described"
  refusal=$(env "$variable=not-a-setting" "$program" E 2>&1 >/dev/null)
  values=${refusal##*use }
  values=${values//,/}
  values=${values// or / }
  [[ $refusal == *"use "* && -n $values ]] || fail "the refusal of $variable lists no values: $refusal"
  for v in $values; do
    grep -qiE "^ +$v( |$)" <<<"$text" || fail "$variable=$v is not described"
  done
done

# The prosigns of the usage screen's last three lines, each in the page's table.
prosigns=$("$program" | sed -n '14,16p' | tr -d '\r')
while read -r c1 _ n1 c2 _ n2; do
  for pair in "$c1 $n1" "$c2 $n2"; do
    grep -qE "(^| )[${pair%% *}] +${pair##* }( |$)" <<<"$text" || fail "prosign '$pair' not in the page"
  done
done <<<"$prosigns"
[[ $(wc -l <<<"$prosigns") -eq 3 ]] || fail "usage screen lines 14-16: $prosigns"

exit $failed
