#!/bin/sh
# Renders the icon's PNG sizes from the SVG (rsvg-convert, Debian package
# librsvg2-bin). The PNGs are kept in the repository, so a build needs no
# renderer; run this after changing the SVG.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" com.brennox.PelorinManager.svg -o "${size}x${size}.png"
done
