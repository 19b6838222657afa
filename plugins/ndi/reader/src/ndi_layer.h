/* The NDI layer: the calls and records the NDI reader needs, as a C
 * interface of our own. A layer library exports vorlan_ndi_layer, which
 * returns the table of calls; the plug-in finds the library by name at run
 * time and answers "not available" when there is none. */
#ifndef VORLAN_NDI_LAYER_H
#define VORLAN_NDI_LAYER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLAN_NDI_LAYER_VERSION 1u
#define VORLAN_NDI_LAYER_ENTRY "vorlan_ndi_layer"

typedef struct VorlanNdiSource {
  const char* name;
  const char* url;
} VorlanNdiSource;

typedef struct VorlanNdiFindSettings {
  bool show_local_sources;
  const char* groups;
  const char* extra_ips; /* comma-separated */
} VorlanNdiFindSettings;

typedef struct VorlanNdiRecvSettings {
  VorlanNdiSource source;
  int32_t color_format; /* 1 or 2 */
  int32_t bandwidth;
  bool allow_video_fields;
  const char* name;
} VorlanNdiRecvSettings;

typedef struct VorlanNdiVideoFrame {
  int32_t xres, yres;
  uint32_t fourcc;
  int32_t frame_rate_n, frame_rate_d;
  float picture_aspect_ratio;
  int32_t frame_format; /* 1 progressive */
  int64_t timecode;
  const uint8_t* data;
  int32_t line_stride;
  const char* metadata;
  int64_t timestamp;
} VorlanNdiVideoFrame;

typedef struct VorlanNdiAudioFrame {
  int32_t sample_rate, no_channels, no_samples;
  int64_t timecode; /* 100 ns units */
  const void* data;
  int32_t channel_stride;
  const char* metadata;
  int64_t timestamp;
} VorlanNdiAudioFrame;

typedef struct VorlanNdiAudioInterleaved16 {
  int32_t sample_rate, no_channels, no_samples;
  int64_t timecode;
  int32_t reference_level;
  int16_t* data;
} VorlanNdiAudioInterleaved16;

typedef struct VorlanNdiApi {
  uint32_t version;
  uint32_t size; /* sizeof(VorlanNdiApi) of the layer */
  bool (*initialize)(void);
  void* (*find_create)(const VorlanNdiFindSettings* settings);
  void (*find_destroy)(void* finder);
  const VorlanNdiSource* (*find_get_current_sources)(void* finder, uint32_t* count);
  void* (*recv_create)(const VorlanNdiRecvSettings* settings);
  void (*recv_destroy)(void* receiver);
  void (*recv_connect)(void* receiver, const VorlanNdiSource* source);
  void* (*framesync_create)(void* receiver);
  void (*framesync_destroy)(void* sync);
  void (*framesync_capture_video)(void* sync, VorlanNdiVideoFrame* frame, int32_t field_type);
  void (*framesync_free_video)(void* sync, VorlanNdiVideoFrame* frame);
  void (*framesync_capture_audio)(void* sync, VorlanNdiAudioFrame* frame, int32_t sample_rate,
                                  int32_t channels, int32_t samples);
  void (*util_audio_to_interleaved_16s)(const VorlanNdiAudioFrame* source, VorlanNdiAudioInterleaved16* target);
  void (*framesync_free_audio)(void* sync, VorlanNdiAudioFrame* frame);
} VorlanNdiApi;

typedef const VorlanNdiApi* (*VorlanNdiLayerEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
