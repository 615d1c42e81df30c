#include "webp_decoder.h"

#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "owned.h"

namespace webp {

namespace {

// The still picture is fed to the incremental decoder in this many steps, so that progress
// follows the rows decoded.
constexpr size_t kSteps = 16;

struct IncrementalTraits {
  using Type = WebPIDecoder*;
  static void Free(Type decoder) { WebPIDelete(decoder); }
};
struct AnimationTraits {
  using Type = WebPAnimDecoder*;
  static void Free(Type decoder) { WebPAnimDecoderDelete(decoder); }
};
struct DemuxTraits {
  using Type = WebPDemuxer*;
  static void Free(Type demux) { WebPDemuxDelete(demux); }
};

int ResultOf(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return spi::kOk;
    case VP8_STATUS_OUT_OF_MEMORY:
      return spi::kOutOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return spi::kUnknownFormat;
    default:
      return spi::kBrokenData;
  }
}

// A still picture straight into the DIB's rows: bottom-up through libwebp's flip.
int DecodeStill(const uint8_t* data, size_t size, const WebPBitstreamFeatures& features,
                spi::DibPicture* picture, spi::Progress* progress) {
  bool alpha = features.has_alpha != 0;
  uint32_t width = static_cast<uint32_t>(features.width);
  uint32_t height = static_cast<uint32_t>(features.height);
  int result = picture->Create(width, height, alpha ? 32 : 24, 0);
  if (result != spi::kOk) return result;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return spi::kInternalError;
  config.options.flip = 1;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture->Pixels();
  config.output.u.RGBA.stride = static_cast<int>(picture->Stride());
  config.output.u.RGBA.size = picture->PixelSize();
  Owned<IncrementalTraits> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder.Get()) return spi::kOutOfMemory;
  if (progress->Report(0, static_cast<int>(height))) return spi::kCancelled;
  size_t step = size / kSteps + 1;
  size_t fed = 0;
  int reported = 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (status == VP8_STATUS_SUSPENDED && fed < size) {
    fed = size - fed > step ? fed + step : size;
    status = WebPIUpdate(decoder.Get(), data, fed);
    int rows = 0;
    if (status == VP8_STATUS_OK) {
      rows = static_cast<int>(height);
    } else if (status == VP8_STATUS_SUSPENDED && !WebPIDecGetRGB(decoder.Get(), &rows, nullptr, nullptr, nullptr)) {
      rows = 0;
    }
    if (rows > reported) {
      reported = rows;
      if (progress->Report(reported, static_cast<int>(height))) return spi::kCancelled;
    }
  }
  // Everything fed and still waiting for more: the file is cut.
  if (status == VP8_STATUS_SUSPENDED) return spi::kBrokenData;
  return ResultOf(status);
}

// The first frame of an animation, composed on its canvas by libwebp's animation decoder.
int DecodeFirstFrame(const uint8_t* data, size_t size, const WebPBitstreamFeatures& features,
                     spi::DibPicture* picture, spi::Progress* progress) {
  WebPData whole = {data, size};
  {
    // Every chunk must be there: the animation decoder would fail on a cut file as it
    // fails when memory runs out.
    Owned<DemuxTraits> demux(WebPDemux(&whole));
    if (!demux.Get()) return spi::kBrokenData;
    if (WebPDemuxGetI(demux.Get(), WEBP_FF_FRAME_COUNT) < 1) return spi::kBrokenData;
  }
  bool alpha = features.has_alpha != 0;
  uint32_t width = static_cast<uint32_t>(features.width);
  uint32_t height = static_cast<uint32_t>(features.height);
  int result = picture->Create(width, height, alpha ? 32 : 24, 0);
  if (result != spi::kOk) return result;
  if (progress->Report(0, static_cast<int>(height))) return spi::kCancelled;
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return spi::kInternalError;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  Owned<AnimationTraits> decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder.Get()) return spi::kOutOfMemory;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.Get(), &info)) return spi::kInternalError;
  if (info.canvas_width != width || info.canvas_height != height) return spi::kBrokenData;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.Get(), &canvas, &timestamp) || !canvas) return spi::kBrokenData;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = canvas + size_t{width} * 4 * y;
    uint8_t* out = picture->RowFromTop(y);
    if (alpha) {
      std::memcpy(out, in, size_t{width} * 4);
    } else {
      for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
    if (progress->Row(y + 1, height)) return spi::kCancelled;
  }
  return spi::kOk;
}

}  // namespace

bool IsWebpHead(const spi::Head& head) {
  return head.size >= 12 && std::memcmp(head.data, "RIFF", 4) == 0 && std::memcmp(head.data + 8, "WEBP", 4) == 0;
}

int DecodeWebp(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  if (!IsWebpHead(spi::Head{data, size})) return spi::kUnknownFormat;
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data, size, &features);
  if (status != VP8_STATUS_OK) return ResultOf(status);
  if (features.width <= 0 || features.height <= 0) return spi::kBrokenData;
  if (features.has_animation) return DecodeFirstFrame(data, size, features, picture, progress);
  return DecodeStill(data, size, features, picture, progress);
}

}  // namespace webp
