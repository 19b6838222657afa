// The rows of the three FFmpeg-based video decoder libraries.
#include "ffvideodecoder/ff_video_decoder.h"

namespace trv::codecs {

const FFDecoderTraits kHevcDecoderTraits{
    .filterName = "marloway ffmpeg h264 decoder filter",
    .processFunction = "FFHEVCDecoder::process",
    .processLine = 144,
    .scalerFailure = "FFHEVCDecoder::getSample() -> sws_scale(...) failed",
    .packerInitFailure = "FFHEVCDecoder::getSample() -> init V210 encoder failed",
    .packerFailure = "FFHEVCDecoder::getSample() -> encode frame failed",
    .decoderNames = {"hevc_qsv", "hevc_cuvid", "hevc"},
    .codecId = AV_CODEC_ID_HEVC,
    .frameThreads = true,
    .takesPrivateData = true,
    .queued = true,
    .announcesProfile = true,
    .answers = PropertyAnswers::kFormatGeometryProfile,
    .decodesEveryType = false,
    .drainsOnRequest = false,
    .packerBuild = V210Build::kHevc,
};

const FFDecoderTraits kAvcDecoderTraits{
    .filterName = "marloway ffmpeg h264 decoder filter",
    .processFunction = "FFAVCDecoder::process",
    .processLine = 142,
    .scalerFailure = "FFAVCDecoder::getSample() -> sws_scale(...) failed",
    .packerInitFailure = "FFAVCDecoder::getSample() -> init V210 encoder failed",
    .packerFailure = "FFAVCDecoder::getSample() -> encode frame failed",
    .decoderNames = {},
    .codecId = AV_CODEC_ID_H264,
    .frameThreads = false,
    .takesPrivateData = true,
    .queued = true,
    .announcesProfile = true,
    .answers = PropertyAnswers::kFormatGeometryProfile,
    .decodesEveryType = false,
    .drainsOnRequest = false,
    .packerBuild = V210Build::kH264,
};

const FFDecoderTraits kDvDecoderTraits{
    .filterName = "marloway ffmpeg dv decoder filter",
    .processFunction = "FFDVDecoder::process",
    .processLine = 109,
    .scalerFailure = "FFAVCDecoder::getSample() -> sws_scale(...) failed",
    .packerInitFailure = nullptr,
    .packerFailure = nullptr,
    .decoderNames = {},
    .codecId = AV_CODEC_ID_DVVIDEO,
    .frameThreads = false,
    .takesPrivateData = false,
    .queued = false,
    .announcesProfile = false,
    .answers = PropertyAnswers::kNothing,
    .decodesEveryType = false,
    .drainsOnRequest = false,
    .packerBuild = V210Build::kHevc,
};

const FFDecoderTraits kXdcamDecoderTraits{
    .filterName = "marloway xdcam decoder filter",
    .processFunction = "TRVXDCAMDecoder::process",
    .processLine = 156,
    .scalerFailure = "TRVXDCAMDecoder::getDecodedSample() -> sws_scale(...) failed",
    .packerInitFailure = nullptr,
    .packerFailure = nullptr,
    .decoderNames = {},
    .codecId = AV_CODEC_ID_MPEG2VIDEO,
    .frameThreads = false,
    .takesPrivateData = false,
    .queued = true,
    .announcesProfile = false,
    .answers = PropertyAnswers::kGeometryOnceKnown,
    .decodesEveryType = true,
    .drainsOnRequest = true,
    .packerBuild = V210Build::kHevc,
};

}  // namespace trv::codecs
