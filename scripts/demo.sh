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

echo
echo "plugin information: out/info.txt"
for f in astronaut.png coffee_amber.png test_card.png test_card_padded.png screens.png; do
  echo "rendered:           out/$f"
done
