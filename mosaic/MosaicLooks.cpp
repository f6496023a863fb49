// How well a ping sees the ground of each of its bins, for the better look's overlap.
#include "mosaic/MosaicEngine.h"

#include <algorithm>

namespace {

double SmoothStep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

} // namespace

void CMosaicEngine::Looks(double altitude, std::size_t bins, Side& side)
{
    const std::size_t n = bins;
    side.looks.resize(n);
    if (n == 0 || side.width <= 0)
        return;
    const double bin = side.width / static_cast<double>(n);
    // Under the towfish: steeper than 45 degrees the ground range is least sure and the beam
    // weakest; with no altitude known, the first twentieth of the swath.
    const double nadir = std::max(altitude, 0.05 * side.width);
    // The far range: the last tenth of the swath.
    const double far = 0.1 * side.width;
    for (std::size_t j = 0; j < n; ++j) {
        const double g = (static_cast<double>(j) + 0.5) * bin;
        const double look = SmoothStep(g / nadir) * SmoothStep((side.width - g) / far) * (1 - 0.5 * g / side.width);
        side.looks[j] = static_cast<std::uint8_t>(1 + 254 * look);
    }
}
