#include "WaylandScale.h"

#include <algorithm>
#include <numeric>

namespace {
// A length in device pixels is a whole logical length times the scale when it is a multiple of
// this many device pixels.
int DeviceStep(int scale120) {
  return scale120 / std::gcd(scale120, kScaleUnit);
}

int NearestDeviceLength(int wanted, int scale120) {
  const int step = DeviceStep(scale120);
  // Halfway between two goes to the larger, as the design's sizes round.
  const long long steps = std::max(1LL, (2LL * wanted + step) / (2LL * step));
  return static_cast<int>(steps * step);
}
}  // namespace

double PixelsPerInchAt(int scale120) {
  return 96.0 * SaneScale(scale120) / kScaleUnit;
}

TSize DeviceSizeAt(TSize wanted, int scale120) {
  const int scale = SaneScale(scale120);
  return {NearestDeviceLength(wanted.Width, scale), NearestDeviceLength(wanted.Height, scale)};
}

TSize LogicalSizeAt(TSize device, int scale120) {
  const int scale = SaneScale(scale120);
  return {static_cast<int>(static_cast<long long>(device.Width) * kScaleUnit / scale),
          static_cast<int>(static_cast<long long>(device.Height) * kScaleUnit / scale)};
}

int SaneScale(int scale120) {
  return std::clamp(scale120, kScaleUnit, 4 * kScaleUnit);
}
