/* The R3D layer: the calls and records the R3D file info and reader need
 * of a RED clip decoder (a CPU stage on the layer's threads, a GPU stage
 * on the caller's), as a C interface of our own. A layer library exports
 * vorlan_r3d_layer, which returns the table of calls; the plug-in finds the
 * library by name at run time and answers "not available" when there is
 * none. */
#ifndef VORLAN_R3D_LAYER_H
#define VORLAN_R3D_LAYER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLAN_R3D_LAYER_VERSION 1u
#define VORLAN_R3D_LAYER_ENTRY "vorlan_r3d_layer"

/* Decode modes and the GPU output pixel type, as 32-bit codes. */
#define VORLAN_R3D_MODE_FULL 0x44465250u     /* "PRFD" */
#define VORLAN_R3D_MODE_HALF 0x44485250u     /* "PRHD" */
#define VORLAN_R3D_PIXEL_RGB16I 0x52423649u  /* 16-bit interleaved RGB, 6 bytes a pixel */

typedef struct VorlanR3dClip VorlanR3dClip;
typedef struct VorlanR3dLook VorlanR3dLook;
typedef struct VorlanR3dDecoder VorlanR3dDecoder;
typedef struct VorlanR3dGpu VorlanR3dGpu;

typedef void (*VorlanR3dDone)(void* context, int32_t status);

/* One CPU decode: the layer writes the frame's intermediate data into
 * output and calls done(context, status) once, on a thread of its own. */
typedef struct VorlanR3dJob {
  VorlanR3dClip* clip;
  uint32_t frame;
  uint32_t mode;
  void* output;
  size_t output_size;
  VorlanR3dDone done;
  void* context;
} VorlanR3dJob;

typedef struct VorlanR3dApi {
  uint32_t version;
  uint32_t size; /* sizeof(VorlanR3dApi) of the layer */
  /* Set-up: the folder of RED's decoder library (or from R3DSDKPATH), an option. 0 on success. */
  int32_t (*initialize)(const char* library_folder, int32_t option);
  int32_t (*concurrency)(void);

  VorlanR3dClip* (*clip_create)(void);
  void (*clip_destroy)(VorlanR3dClip* clip);
  int32_t (*clip_load)(VorlanR3dClip* clip, const char* path); /* 0 on success */
  int32_t (*clip_width)(VorlanR3dClip* clip);
  int32_t (*clip_height)(VorlanR3dClip* clip);
  int32_t (*clip_frame_count)(VorlanR3dClip* clip);
  int32_t (*clip_metadata_int)(VorlanR3dClip* clip, const char* key, int32_t* value); /* 0 when found */
  const char* (*clip_timecode)(VorlanR3dClip* clip, uint32_t frame);

  VorlanR3dLook* (*look_defaults)(VorlanR3dClip* clip);
  void (*look_destroy)(VorlanR3dLook* look);

  VorlanR3dDecoder* (*decoder_create)(void);
  int32_t (*decoder_open)(VorlanR3dDecoder* decoder, int32_t threads, int32_t option); /* 0 on success */
  size_t (*decoder_output_size)(const VorlanR3dJob* job);
  int32_t (*decoder_submit)(VorlanR3dDecoder* decoder, VorlanR3dJob* job); /* 0 when accepted */
  void (*decoder_destroy)(VorlanR3dDecoder* decoder); /* shuts the decoder down */

  int32_t (*device_count)(int32_t* count); /* 0 on success */
  int32_t (*device_select)(int32_t device);
  void* (*stream_create)(void);
  void (*stream_destroy)(void* stream);
  void* (*device_alloc)(size_t bytes); /* null when it fails */
  void (*device_free)(void* memory);
  int32_t (*copy_to_device)(void* device, const void* host, size_t bytes, void* stream);
  int32_t (*copy_to_host)(void* host, const void* device, size_t bytes, void* stream);
  int32_t (*device_clear)(void* device, size_t bytes, void* stream);

  VorlanR3dGpu* (*gpu_create)(void);
  int32_t (*gpu_open)(VorlanR3dGpu* gpu, int32_t device, void* stream); /* 0 on success */
  size_t (*gpu_input_size)(VorlanR3dClip* clip, uint32_t mode);
  /* Decodes the intermediate data at input into output (pixel type, width / divisor x height / divisor). */
  int32_t (*gpu_decode)(VorlanR3dGpu* gpu, int32_t device, void* stream, const VorlanR3dLook* look,
                        uint32_t mode, uint32_t pixel_type, const void* input, size_t input_size, void* output,
                        size_t output_size);
  void (*gpu_destroy)(VorlanR3dGpu* gpu);
} VorlanR3dApi;

typedef const VorlanR3dApi* (*VorlanR3dLayerEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
