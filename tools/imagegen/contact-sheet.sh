#!/usr/bin/env bash
# Puts every image of a build's Imagem/ on one sheet, at its true size, for
# review: contact-sheet.sh <build>/Imagem docs/images.png
set -euo pipefail
src=${1:?usage: contact-sheet.sh <Imagem folder> <output.png>}
out=${2:?usage: contact-sheet.sh <Imagem folder> <output.png>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bg='#c8cdd3'
row() {
  local name=$1 gap=$2
  shift 2
  (cd "$src" && montage -label '%f\n%wx%h' "$@" -tile "$#"x1 -geometry "+$gap+10" \
    -background "$bg" -pointsize 12 "$tmp/$name.png")
}
row panels 14 TK3.png TK4.png TK9.png
row logos 14 Confi.png 128.png logo_termova7.png logo_termova7.gif termova_01.png
row icons 40 warning.png warning3.png led_on.png led_of.png Play.png pause.png stop.png
convert "$tmp/panels.png" "$tmp/logos.png" "$tmp/icons.png" -background "$bg" \
  -gravity center -append +repage -depth 8 "$out"
