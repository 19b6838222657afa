// The JPEG 2000 encoder kit: a context with its processor workers, stream
// configurations, and images that are filled, submitted, finished on the
// workers and handed back through the context's callback. Every call
// answers 0 on success. No GPU device is ever reported; the processor is
// the only device.
#pragma once

#include <cstddef>
#include <cstdint>

struct cmpto_j2k_enc_ctx_cfg;
struct cmpto_j2k_enc_ctx;
struct cmpto_j2k_enc_cfg;
struct cmpto_j2k_enc_img;

enum cmpto_j2k_enc_result : int {
  CMPTO_OK = 0,
  CMPTO_ERROR_ARGUMENT = 1,
  CMPTO_ERROR_NO_DEVICE = 2,
  CMPTO_ERROR_LIMIT = 3,    // the context holds its image limit
  CMPTO_ERROR_STATE = 4,    // an image submitted twice, read before it is finished
  CMPTO_ERROR_ENCODE = 5,   // the codestream could not be made within its limit
  CMPTO_ERROR_MEMORY = 6,
};

// Sample layouts of an image's samples buffer.
enum cmpto_j2k_enc_samples_format : int {
  CMPTO_422_U8_P1020 = 16,    // 2vuy: Cb Y Cr Y bytes
  CMPTO_422_U10_V210 = 27,    // v210: three 10-bit samples to a little-endian word
};

// Progression orders.
enum cmpto_j2k_enc_progression : int { CMPTO_LRCP = 0, CMPTO_RLCP = 1, CMPTO_RPCL = 2, CMPTO_PCRL = 3, CMPTO_CPRL = 4 };

// Called on a worker for every submitted image: status 0 with its codestream
// ready, else the encode failed.
typedef void (*cmpto_j2k_enc_encoded_img_callback)(void* user, cmpto_j2k_enc_img* image, int status);

// Devices.
int cmpto_j2k_enc_cuda_get_info(int* deviceCount);
int cmpto_j2k_enc_opencl_get_platform_count(int* platformCount);

// Context configuration and context.
int cmpto_j2k_enc_ctx_cfg_create(cmpto_j2k_enc_ctx_cfg** out);
// threads 0: one worker per core.
int cmpto_j2k_enc_ctx_cfg_add_cpu(cmpto_j2k_enc_ctx_cfg* cfg, int threads, size_t memoryLimit, int flags);
int cmpto_j2k_enc_ctx_cfg_set_img_limit(cmpto_j2k_enc_ctx_cfg* cfg, int limit);
int cmpto_j2k_enc_ctx_cfg_set_encoded_img_callback(cmpto_j2k_enc_ctx_cfg* cfg,
                                                    cmpto_j2k_enc_encoded_img_callback callback, void* user);
int cmpto_j2k_enc_ctx_create(const cmpto_j2k_enc_ctx_cfg* cfg, cmpto_j2k_enc_ctx** out);
int cmpto_j2k_enc_ctx_cfg_destroy(cmpto_j2k_enc_ctx_cfg* cfg);
// Waits for every submitted image, then ends the workers.
int cmpto_j2k_enc_ctx_destroy(cmpto_j2k_enc_ctx* ctx);
// Non-zero when more than perWorker images per worker wait to be started
// (plus extra).
int cmpto_j2k_enc_ctx_is_saturated(cmpto_j2k_enc_ctx* ctx, int perWorker, int extra);
// No image follows those submitted (until the next is): when fewer wait
// than there are workers, each is coded on several threads, so that the
// last ones of a stream do not leave the other workers idle. The
// codestreams are the same whatever the threads.
int cmpto_j2k_enc_ctx_input_ended(cmpto_j2k_enc_ctx* ctx);

// Stream configuration.
int cmpto_j2k_enc_cfg_create(cmpto_j2k_enc_ctx* ctx, cmpto_j2k_enc_cfg** out);
int cmpto_j2k_enc_cfg_destroy(cmpto_j2k_enc_cfg* cfg);
int cmpto_j2k_enc_cfg_set_resolutions(cmpto_j2k_enc_cfg* cfg, int resolutions);
int cmpto_j2k_enc_cfg_set_codeblock_size(cmpto_j2k_enc_cfg* cfg, int width, int height);
int cmpto_j2k_enc_cfg_set_precinct_size(cmpto_j2k_enc_cfg* cfg, int width, int height);
int cmpto_j2k_enc_cfg_set_mct(cmpto_j2k_enc_cfg* cfg, int mct);
int cmpto_j2k_enc_cfg_set_size(cmpto_j2k_enc_cfg* cfg, int width, int height);
int cmpto_j2k_enc_cfg_set_samples_format_type(cmpto_j2k_enc_cfg* cfg, int format);
int cmpto_j2k_enc_cfg_set_progression(cmpto_j2k_enc_cfg* cfg, int progression);
int cmpto_j2k_enc_cfg_set_lossless(cmpto_j2k_enc_cfg* cfg, int lossless);
// The codestream's byte limit (0: none); the first two values are kept for
// the kit's interface and not used.
int cmpto_j2k_enc_cfg_set_rate_limit(cmpto_j2k_enc_cfg* cfg, int quality, int layers, size_t bytes);
int cmpto_j2k_enc_cfg_set_tile_size(cmpto_j2k_enc_cfg* cfg, int width, int height);

// Images.
int cmpto_j2k_enc_img_create(cmpto_j2k_enc_ctx* ctx, cmpto_j2k_enc_img** out);
int cmpto_j2k_enc_img_destroy(cmpto_j2k_enc_img* image);
int cmpto_j2k_enc_img_get_samples_buffer(cmpto_j2k_enc_img* image, size_t size, void** out);
int cmpto_j2k_enc_img_allocate_custom_data(cmpto_j2k_enc_img* image, size_t size, void** out);
int cmpto_j2k_enc_img_get_custom_data(cmpto_j2k_enc_img* image, void** out, size_t* size);
// Submits the image with a copy of the configuration as it stands.
int cmpto_j2k_enc_img_encode(cmpto_j2k_enc_img* image, const cmpto_j2k_enc_cfg* cfg);
int cmpto_j2k_enc_img_get_cstream(cmpto_j2k_enc_img* image, void** out, size_t* size);
// This layer's own, in place of the kit's last-error text: line index of
// what the coder said while coding the image, once its callback has run
// (level 0 error, 1 warning, 2 information); CMPTO_ERROR_ARGUMENT past the
// last line.
int cmpto_j2k_enc_img_get_message(cmpto_j2k_enc_img* image, int index, int* level, const char** text);
