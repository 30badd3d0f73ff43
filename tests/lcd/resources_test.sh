#!/usr/bin/env bash
# The interface's own resources as staged: every text src/ looks up (or marks) for gettext has a
# translation in each catalogue, each catalogue compiled, and every theme file the interface
# names is in the theme folder.
#
#   resources_test.sh <source tree> <staged resources folder>
set -u
src=$1/src
res=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Texts looked up where they stand, and table entries marked for a later lookup.
texts=$(grep -rhoE '(lcd_gettext|sys_gettext|sys_gettext_noop)\("([^"\\]|\\.)*"\)' "$src" |
    sed -E 's/^[a-z_]+\("(.*)"\)$/\1/' | sort -u)
[ -n "$texts" ] || fail "no translated texts found under $src"
grep -qxF "Unrecognized song error code." <<< "$texts" || fail "the sound engine's error texts were not found"
for lang in fr de es; do
    po=$src/lcd/resources/po/$lang.po
    mo=$res/locale/$lang/LC_MESSAGES/deckhost.mo
    [ -s "$mo" ] || fail "$lang: no compiled catalogue $mo"
    # Texts without an entry, found in one pass (a grep per text is slow on a busy machine).
    missing=$(comm -23 <(echo "$texts") <(sed -n 's/^msgid "\(.*\)"$/\1/p' "$po" | sort -u))
    [ -z "$missing" ] || fail "$lang: no entry for \"$(echo "$missing" | head -1)\""
    # An entry that reads the same must be written out all the same (an empty msgstr would
    # also read the same).
    if [ "$lang" = es ]; then
        grep -A1 -xF 'msgid "No"' "$po" | grep -qxF 'msgstr "No"' || fail "es: no entry for \"No\""
    fi
done

# The catalogues as the interface reads them, all three in one interpreter: starting one is slow
# on a busy machine. Prints the first fault it finds, or nothing.
faults=$(LANGUAGE= LANG=C.UTF-8 LC_ALL= python3 -c '
import gettext, sys
# A text may read the same only where the language has the same word.
same = {"es": {"No", "ERROR", "TAG", "TAG <<"}, "fr": {"DATE", "DATE <<", "DATE >>", "BPM <<", "TAG", "TAG <<"},
        "de": {"VIDEOS <<"}}
texts = sys.stdin.read().splitlines()
for lang in ("fr", "de", "es"):
    t = gettext.translation("deckhost", sys.argv[1], [lang]).gettext
    # Every text as written in the source, escapes and all.
    for line in texts:
        text = line.replace("\\t", "\t").replace("\\n", "\n")
        if t(text) == text and text not in same[lang]:
            sys.exit(f"{lang}: not translated: {line}")
    # The end-of-track warning options write their unit one way: "10" reads as "5 seconds" does.
    five = t("5 seconds")
    for n in ("10", "20", "30"):
        if t(n) != five.replace("5", n, 1):
            sys.exit(f"{lang}: end-of-track warning written two ways: {t(n)} beside {five}")
    # The drive list heading names the unit its rows write after each free space ("%s MB").
    heading = t("DEVICE NAME (MB Free)")
    if "(MB " not in heading:
        sys.exit(f"{lang}: the drive heading \"{heading}\" names another unit than MB")
' "$res/locale" <<< "$texts" 2>&1) || fail "$faults"

theme=$(cd "$res" && pwd)/themes/GrayRed480x272
# Every theme file the interface's screens name, those still to be built included, and the
# full-screen frames copied straight into the framebuffer.
named="gtkrc init.png unknown_art.jpg Blank_Icon.png Blank_Icon_TEMPO.png
Pause_Icon_Green.png Pause_Icon_Blue.png Play_Icon_Green.png Play_Icon_Blue.png
Tempo_Arrow_UP.png Tempo_Arrow_DOWN.png Auto_DJ_Icon.png Auto_DJ_Inactive.png
Scanning_Icon.gif Scanning_Inactive.png Analyze_Icon.png Busy_Icon.gif
deckalogo.png deckblogo.png search38.png"
frames="quilofour_startup_screen quilofour_shutdown_screen quilofour_midi_screen_init"
files=$(grep -rhoE '"/gtk-2\.0/[A-Za-z][A-Za-z0-9_]*\.[a-z]+"' "$src/lcd" | tr -d '"' | sort -u)
[ -n "$files" ] || fail "no theme files named under $src/lcd"
files=$( (echo "$files"; for name in $named; do echo "/gtk-2.0/$name"; done) | sort -u)
pictures=() kinds=()
for file in $files; do
    [ -s "$theme$file" ] || fail "theme file missing: $theme$file"
    case $file in
    *.png) kind=PNG ;; *.gif) kind=GIF ;; *.jpg) kind=JPEG ;; *) continue ;;
    esac
    pictures+=("$theme$file[0]") kinds+=("$kind $file")
done
# One reader for all the pictures: each line is the format read, then the file it was read from.
read=$(identify -format '%m %i\n' "${pictures[@]}" 2> /dev/null)
for i in "${!kinds[@]}"; do
    kind=${kinds[i]%% *} file=${kinds[i]#* }
    grep -qxF "$kind $theme$file" <<< "$read" || fail "$file is not a $kind picture"
done
[ "$(echo "$named" | wc -w)" = 20 ] || fail "the list of named theme files changed size"
for frame in $frames; do
    for base in "$theme" "$res/GrayRed480x272"; do
        size=$(stat -L -c %s "$base/gtk-2.0/$frame.rgb565" 2> /dev/null) || fail "no $base/gtk-2.0/$frame.rgb565"
        [ "$size" = $((480 * 272 * 2)) ] || fail "$frame.rgb565 holds $size bytes, not one 480x272 frame"
    done
done
grep -q 'DejaVu Sans' "$theme/gtk-2.0/gtkrc" || fail "the gtkrc does not name DejaVu Sans"
# The theme's font configuration on top of the system's, as the interface loads it: DejaVu Sans
# first, the font with the Chinese, Japanese and Korean glyphs right after it.
[ -s "$theme/gtk-2.0/fonts.conf" ] || fail "no fonts.conf in the theme"
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
printf '<?xml version="1.0"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include><include>%s</include></fontconfig>\n' \
    "$theme/gtk-2.0/fonts.conf" > "$conf"
order=$(FONTCONFIG_FILE=$conf fc-match -s -f '%{family[0]}\n' 'DejaVu Sans' | awk '!seen[$0]++' | head -n 2 | tr '\n' '/')
[ "$order" = "DejaVu Sans/WenQuanYi Micro Hei/" ] || fail "fonts.conf gives $order for DejaVu Sans"
fc-list ':lang=ko' family | grep -q 'WenQuanYi Micro Hei' || fail "no WenQuanYi Micro Hei with Hangul installed"
echo "ok: $(echo "$texts" | wc -l) texts in 3 catalogues, $(echo "$files" | wc -w) theme files, 3 frames, the pinned font"
