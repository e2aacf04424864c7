#!/usr/bin/env bash
# Fresh machine to the main job: installs what is missing, builds, and runs
# the plugin in our own headless host on a real photograph and on the
# built-in test card. Results go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p out
plugin=build/plugins/ZunFxPhoneLcd.so
fxhost=build/bin/fxhost

$fxhost info $plugin > out/info.txt
$fxhost render $plugin --in build/testdata/astronaut.png --out out/astronaut.png --frames 30
$fxhost render $plugin --in build/testdata/coffee.png --out out/coffee_amber.png --frames 30 \
  --param Screen=Amber --param Dither=1
$fxhost render $plugin --out out/test_card.png --frames 30
$fxhost render $plugin --out out/test_card_padded.png --frames 30 --pad --size 1280x720
$fxhost sheet $plugin --in build/testdata/astronaut.png --out out/screens.png \
  --vary Screen=0,1,2,3,4 --size 384x384

# The Person plugin's analysis runs beside the frames, so these are presented
# at a live host's pace (--realtime) for two seconds.
person=build/plugins/ZunFxPerson.so
$fxhost info $person > out/person_info.txt
person_outputs=()
for pic in astronaut.png messi5.jpg; do
  name=${pic%.*}
  in=build/testdata/$pic
  $fxhost render $person --in $in --out out/person_${name}_cutout.png --realtime --frames 60
  $fxhost render $person --in $in --out out/person_${name}_overlay.png --realtime --frames 60 --param View=Overlay
  $fxhost sheet $person --in $in --out out/person_${name}_views.png --vary View=0,1,2 --realtime --frames 60
  person_outputs+=(person_${name}_cutout.png person_${name}_overlay.png person_${name}_views.png)
done

echo
echo "plugin information: out/info.txt, out/person_info.txt"
for f in astronaut.png coffee_amber.png test_card.png test_card_padded.png screens.png "${person_outputs[@]}"; do
  echo "rendered:           out/$f"
done
