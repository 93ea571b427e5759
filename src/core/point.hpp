#pragma once
#include <vector>

namespace kestrane::core {

// A contour point; point lists carry contours between all layers.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

using PointList = std::vector<Point>;

}  // namespace kestrane::core
