#include "app_state.h"

#include <cmath>

double clamp_opacity(double opacity) {
  // fmax and fmin pass over a NaN operand, so a NaN opacity becomes the lower limit.
  return std::fmin(std::fmax(opacity, kMinimumOpacity), kMaximumOpacity);
}
