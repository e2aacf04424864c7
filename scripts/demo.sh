#!/usr/bin/env bash
# Fresh machine to the main job: installs what is missing, builds, and runs
# the plugin in our own headless host on a real photograph, on the built-in
# test card and on a street clip. Results go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p out
plugin=build/plugins/ZunFxPhoneLcd.so
person=build/plugins/ZunFxPerson.so
clip=build/testdata/vtest.avi
fxhost=build/bin/fxhost

$fxhost info $plugin > out/info.txt
$fxhost render $plugin --in build/testdata/astronaut.png --out out/astronaut.png --frames 30
$fxhost render $plugin --in build/testdata/coffee.png --out out/coffee_amber.png --frames 30 \
  --param Screen=Amber --param Dither=1
$fxhost render $plugin --out out/test_card.png --frames 30
$fxhost render $plugin --out out/test_card_padded.png --frames 30 --pad --size 1280x720
$fxhost sheet $plugin --in build/testdata/astronaut.png --out out/screens.png \
  --vary Screen=0,1,2,3,4 --size 384x384
results=(astronaut.png coffee_amber.png test_card.png test_card_padded.png screens.png)

# The street clip: a few seconds with the pixels growing, and six moments of it.
$fxhost render $plugin --in $clip --out out/vtest_lcd.mp4 --duration 4 --param "Pixel Size=0.1..0.8"
$fxhost sheet $plugin --in $clip --out out/vtest_sheet.png --size 320x240
results+=(vtest_lcd.mp4 vtest_sheet.png)
if [ -f $person ]; then
  # The Person plugin's view list, found by its "Overlay" element.
  view=$($fxhost info $person 2>/dev/null | awk '/=Overlay/ {print $2; exit}')
  $fxhost render $person --in $clip --out out/vtest_person.mp4 --duration 4 ${view:+--param "$view=Overlay"}
  results+=(vtest_person.mp4)
fi

# The Person plugin's analysis runs beside the frames, so these are presented
# at a live host's pace (--realtime) for two seconds.
$fxhost info $person > out/person_info.txt
for pic in astronaut.png messi5.jpg; do
  name=${pic%.*}
  in=build/testdata/$pic
  $fxhost render $person --in $in --out out/person_${name}_cutout.png --realtime --frames 60
  $fxhost render $person --in $in --out out/person_${name}_overlay.png --realtime --frames 60 --param View=Overlay
  $fxhost sheet $person --in $in --out out/person_${name}_views.png --vary View=0,1,2,3 --realtime --frames 60
  results+=(person_${name}_cutout.png person_${name}_overlay.png person_${name}_views.png)
done
# Two players standing full length in a 4:3 frame: the "Full Body" shot finds
# both, where "Close-up" (made for a person filling the frame) finds nobody.
$fxhost sheet $person --in build/testdata/basketball1.png --out out/person_full_body.png \
  --vary Shot=0,1 --param View="Blur Background" --realtime --frames 60
results+=(person_full_body.png)

echo
echo "plugin information: out/info.txt, out/person_info.txt"
for f in "${results[@]}"; do
  echo "rendered:           out/$f"
done
echo
echo "to play a plugin live in your browser (Ctrl-C stops it; rebuild the plugin and the page reloads it):"
echo "  $fxhost live $plugin --in $clip --in build/testdata/astronaut.png"
