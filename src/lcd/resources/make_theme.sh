#!/bin/sh
# The one generator of the interface's pictures: draws them with ImageMagick into the theme
# folder under the resource folder $1, copies the resource file and the font configuration
# beside them, and turns the
# three full-screen pictures into raw RGB565 frames with png2rgb565 ($2). Our own plain
# drawings: coloured marks on dark grey.
#
#   make_theme.sh <resources folder> <png2rgb565>
set -eu
res=$1
png2rgb565=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$res/themes/GrayRed480x272/gtk-2.0
mkdir -p "$out"
cp "$here/gtkrc" "$out/gtkrc"
cp "$here/fonts.conf" "$out/fonts.conf"
icon() { # name size background drawing...
    name=$1 size=$2 bg=$3
    shift 3
    convert -size "$size" "xc:$bg" "$@" "$out/$name"
}
font="-font DejaVu-Sans"
# Start-up picture in the main pane.
icon init.png 422x204 '#202020' -fill '#a01010' -draw 'rectangle 0,92 421,112' \
    -fill '#f0f0f0' $font -pointsize 20 -gravity center -annotate +0+0 'deckhost'
# Play states: deck A green, deck B blue.
for deck in Green:'#20c020' Blue:'#2060e0'; do
    colour=${deck#*:} deck=${deck%%:*}
    icon "Pause_Icon_$deck.png" 20x20 none -fill "$colour" -draw 'rectangle 4,3 8,16' -draw 'rectangle 11,3 15,16'
    icon "Play_Icon_$deck.png" 20x20 none -fill "$colour" -draw 'polygon 5,3 16,10 5,17'
done
icon Blank_Icon.png 20x20 none
# Tempo deviation arrows and their empty place.
icon Tempo_Arrow_UP.png 12x20 none -fill '#f0f0f0' -draw 'polygon 6,3 11,10 1,10' -draw 'rectangle 4,10 8,17'
icon Tempo_Arrow_DOWN.png 12x20 none -fill '#f0f0f0' -draw 'polygon 6,17 11,10 1,10' -draw 'rectangle 4,3 8,10'
icon Blank_Icon_TEMPO.png 12x20 none
# Automatic mixing on and off.
icon Auto_DJ_Icon.png 20x20 none -fill '#a01010' -draw 'circle 10,10 10,2' -fill '#f0f0f0' $font -pointsize 9 \
    -gravity center -annotate +0+0 'A'
icon Auto_DJ_Inactive.png 20x20 none -fill '#505050' -draw 'circle 10,10 10,2' -fill '#909090' $font -pointsize 9 \
    -gravity center -annotate +0+0 'A'
# Scanning, analysis and busy.
icon Scanning_Icon.gif 20x20 '#202020' -fill '#e0c020' -draw 'circle 10,10 10,3'
icon Scanning_Inactive.png 20x20 none -fill '#606060' -draw 'circle 10,10 10,3'
icon Analyze_Icon.png 20x20 none -fill '#a01010' -draw 'rectangle 3,12 6,17' -draw 'rectangle 8,7 11,17' \
    -draw 'rectangle 13,3 16,17'
icon Busy_Icon.gif 20x20 '#202020' -fill '#f0f0f0' -draw 'circle 10,10 10,4'
# Deck marks of the waveform screen and the search field's magnifier.
icon deckalogo.png 24x16 '#a01010' -fill '#f0f0f0' $font -pointsize 11 -gravity center -annotate +0+0 'A'
icon deckblogo.png 24x16 '#2060e0' -fill '#f0f0f0' $font -pointsize 11 -gravity center -annotate +0+0 'B'
icon search38.png 38x38 none -fill none -stroke '#f0f0f0' -strokewidth 3 -draw 'circle 15,15 15,5' \
    -draw 'line 22,22 33,33'
# No cover art.
icon unknown_art.jpg 98x98 '#383838' -fill '#a01010' -draw 'circle 49,49 49,20' -fill '#202020' \
    -draw 'circle 49,49 49,44'

# Full-screen frames copied straight into the framebuffer: start-up, shutdown, controller mode.
frame() { # name drawing...
    name=$1
    shift
    convert -size 480x272 'xc:#202020' "$@" "$out/$name.png"
    "$png2rgb565" --size 480x272 "$out/$name.png" "$out/$name.rgb565"
    rm -f "$out/$name.png"
}
frame quilofour_startup_screen -fill '#a01010' -draw 'rectangle 0,124 479,148' \
    -fill '#f0f0f0' $font -pointsize 24 -gravity center -annotate +0+0 'deckhost'
frame quilofour_shutdown_screen -fill none -stroke '#a01010' -strokewidth 8 -draw 'arc 200,96 280,176 -60,240' \
    -draw 'line 240,84 240,132'
frame quilofour_midi_screen_init -fill none -stroke '#a01010' -strokewidth 6 -draw 'circle 240,136 240,76' \
    -stroke none -fill '#f0f0f0' -draw 'circle 212,136 218,136' -draw 'circle 268,136 274,136' \
    -draw 'circle 220,112 226,112' -draw 'circle 260,112 266,112' -draw 'circle 240,104 246,104'

# The start-up picture is read from the theme's name under the resource folder itself.
if [ -d "$res/GrayRed480x272" ] && [ ! -L "$res/GrayRed480x272" ]; then
    rm -rf "$res/GrayRed480x272"
fi
ln -sfn themes/GrayRed480x272 "$res/GrayRed480x272"
