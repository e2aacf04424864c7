// picture_diff A B TOLERANCE MIN_SHARE: compares two pictures of the same
// size channel by channel. Exit 0 when at least MIN_SHARE (0..1) of the
// pixels differ by at most TOLERANCE (0..255) in every channel, 1 when
// fewer do or the sizes differ, 2 when a picture cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "media/image_io.h"

int main(int argc, char** argv) {
  std::string pathA, pathB;
  int tolerance = 0;
  double minShare = 0;
  CLI::App app{"", "picture_diff"};
  app.add_option("A", pathA)->required();
  app.add_option("B", pathB)->required();
  app.add_option("TOLERANCE", tolerance)->required()->transform(cli::count(0, 255, "a difference from 0 to 255"));
  app.add_option("MIN_SHARE", minShare)
      ->required()
      ->transform(cli::number([](double s) { return s >= 0 && s <= 1; }, "a share from 0 to 1"));
  if (const int status = cli::parse(app, argc, argv, "usage: picture_diff A B TOLERANCE MIN_SHARE\n");
      status != cli::kGoOn)
    return status;
  fx::Image a, b;
  std::string error;
  if (!fx::loadImage(pathA, a, error) || !fx::loadImage(pathB, b, error)) {
    std::fprintf(stderr, "picture_diff: %s\n", error.c_str());
    return 2;
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  const size_t pixels = size_t(a.width) * size_t(a.height);
  size_t within = 0;
  int maxDiff = 0;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      int d = std::abs(int(a.rgba[i * 4 + size_t(c)]) - int(b.rgba[i * 4 + size_t(c)]));
      if (d > worst) worst = d;
    }
    if (worst <= tolerance) ++within;
    if (worst > maxDiff) maxDiff = worst;
  }
  const double share = double(within) / double(pixels);
  std::printf("%zu of %zu pixels within %d/255 (%.4f %%), largest difference %d/255\n", within, pixels, tolerance,
              share * 100.0, maxDiff);
  return share >= minShare ? 0 : 1;
}
