#!/usr/bin/env bash
# png2rgb565 <tool> <work folder>: a 3x1 picture of known colours becomes 6 bytes in the
# framebuffer's order; --size refuses a picture of another size and leaves no output.
set -u
tool=$1
work=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$work" && mkdir -p "$work" || fail "no work folder"
# Red 255,0,0 -> F800; 0,255,0 -> 07E0; 8,4,8 -> 0821 (low bits dropped: 7,3,7 would give 0).
convert -size 1x1 xc:'rgb(255,0,0)' xc:'rgb(0,255,0)' xc:'rgb(8,4,8)' +append "$work/in.png" || fail "convert"
"$tool" "$work/in.png" "$work/out.rgb565" || fail "conversion failed"
[ "$(od -An -tx1 "$work/out.rgb565" | tr -d ' \n')" = 00f8e0072108 ] ||
    fail "pixels: $(od -An -tx1 "$work/out.rgb565")"
"$tool" --size 3x1 "$work/in.png" "$work/sized.rgb565" || fail "--size 3x1 refused"
cmp -s "$work/out.rgb565" "$work/sized.rgb565" || fail "--size changed the pixels"
if "$tool" --size 480x272 "$work/in.png" "$work/wrong.rgb565" 2> "$work/err"; then
    fail "a 3x1 picture passed as 480x272"
fi
[ ! -e "$work/wrong.rgb565" ] && [ ! -e "$work/wrong.rgb565.tmp" ] || fail "a refused picture left a file"
grep -q 'not 480x272' "$work/err" || fail "no reason given: $(cat "$work/err")"
printf 'not a png' > "$work/bad.png"
"$tool" "$work/bad.png" "$work/bad.rgb565" 2> /dev/null && fail "a damaged file was converted"
[ ! -e "$work/bad.rgb565" ] || fail "a damaged file left output"
echo ok
