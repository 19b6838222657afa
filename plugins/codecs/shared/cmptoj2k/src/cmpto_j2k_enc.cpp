#include "cmptoj2k/cmpto_j2k_enc.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "codecworkers/worker_threads.h"
#include "image_encode.h"

struct cmpto_j2k_enc_ctx_cfg {
  int threads = -1;  // -1: no processor added
  int imageLimit = 16;
  cmpto_j2k_enc_encoded_img_callback callback = nullptr;
  void* user = nullptr;
};

struct cmpto_j2k_enc_cfg {
  cmpto_j2k_enc_ctx* ctx = nullptr;
  cmpto::StreamSettings settings;
};

struct cmpto_j2k_enc_img {
  cmpto_j2k_enc_ctx* ctx = nullptr;
  std::vector<uint8_t> samples, custom, codestream;
  std::vector<cmpto::Message> messages;
  cmpto::StreamSettings settings;
  bool submitted = false, finished = false;
};

struct cmpto_j2k_enc_ctx {
  cmpto_j2k_enc_ctx_cfg cfg;
  std::mutex lock;  // guards liveImages
  int liveImages = 0;
  std::unique_ptr<trv::codecs::WorkerThreads> workers;
  std::atomic<bool> inputEnded{false};
  std::atomic<size_t> coding{0};  // images on the workers now

  // While the images keep coming, the workers' share of the images in
  // flight (those being coded, this one among them, and those waiting): one
  // thread each in a steady stream, several for the first images of a
  // stream or a stream of a few. Once the input has ended, the workers'
  // share of the images left (this one and those waiting).
  // The workers come by their address: while they are ended `workers` is
  // already empty.
  int threadsFor(const trv::codecs::WorkerThreads& pool) const {
    const size_t waiting = pool.waiting();
    if (!inputEnded.load(std::memory_order_relaxed))
      return trv::codecs::threadsPerFrame(pool.size(), coding.load(std::memory_order_relaxed) + waiting);
    return int(std::max<size_t>(1, pool.size() / (waiting + 1)));
  }

  void encode(cmpto_j2k_enc_img* image, const trv::codecs::WorkerThreads& pool) {
    bool ok = false;
    coding.fetch_add(1, std::memory_order_relaxed);
    try {
      ok = cmpto::encodeImage(image->settings, image->samples.data(), image->samples.size(), image->codestream,
                              image->messages, threadsFor(pool));
    } catch (...) {
      ok = false;
    }
    coding.fetch_sub(1, std::memory_order_relaxed);
    if (!ok) image->codestream.clear();
    image->finished = ok;
    if (cfg.callback != nullptr) cfg.callback(cfg.user, image, ok ? CMPTO_OK : CMPTO_ERROR_ENCODE);
  }
};

namespace {

template <typename T>
int make(T** out) {
  if (out == nullptr) return CMPTO_ERROR_ARGUMENT;
  *out = new (std::nothrow) T();
  return *out == nullptr ? CMPTO_ERROR_MEMORY : CMPTO_OK;
}

}  // namespace

int cmpto_j2k_enc_cuda_get_info(int* deviceCount) {
  if (deviceCount != nullptr) *deviceCount = 0;
  return CMPTO_ERROR_NO_DEVICE;
}

int cmpto_j2k_enc_opencl_get_platform_count(int* platformCount) {
  if (platformCount == nullptr) return CMPTO_ERROR_ARGUMENT;
  *platformCount = 0;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_cfg_create(cmpto_j2k_enc_ctx_cfg** out) { return make(out); }

int cmpto_j2k_enc_ctx_cfg_add_cpu(cmpto_j2k_enc_ctx_cfg* cfg, int threads, size_t, int) {
  if (cfg == nullptr || threads < 0) return CMPTO_ERROR_ARGUMENT;
  cfg->threads = threads;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_cfg_set_img_limit(cmpto_j2k_enc_ctx_cfg* cfg, int limit) {
  if (cfg == nullptr || limit < 1) return CMPTO_ERROR_ARGUMENT;
  cfg->imageLimit = limit;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_cfg_set_encoded_img_callback(cmpto_j2k_enc_ctx_cfg* cfg,
                                                    cmpto_j2k_enc_encoded_img_callback callback, void* user) {
  if (cfg == nullptr) return CMPTO_ERROR_ARGUMENT;
  cfg->callback = callback;
  cfg->user = user;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_create(const cmpto_j2k_enc_ctx_cfg* cfg, cmpto_j2k_enc_ctx** out) {
  if (cfg == nullptr || out == nullptr) return CMPTO_ERROR_ARGUMENT;
  *out = nullptr;
  if (cfg->threads < 0) return CMPTO_ERROR_NO_DEVICE;
  auto* ctx = new (std::nothrow) cmpto_j2k_enc_ctx();
  if (ctx == nullptr) return CMPTO_ERROR_MEMORY;
  ctx->cfg = *cfg;
  const int count = cfg->threads > 0 ? cfg->threads : int(std::max(1u, std::thread::hardware_concurrency()));
  try {
    ctx->workers = std::make_unique<trv::codecs::WorkerThreads>(count);
  } catch (...) {
    delete ctx;
    return CMPTO_ERROR_MEMORY;
  }
  *out = ctx;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_cfg_destroy(cmpto_j2k_enc_ctx_cfg* cfg) {
  delete cfg;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_destroy(cmpto_j2k_enc_ctx* ctx) {
  if (ctx == nullptr) return CMPTO_ERROR_ARGUMENT;
  ctx->workers.reset();  // every image submitted is coded first
  delete ctx;
  return CMPTO_OK;
}

int cmpto_j2k_enc_ctx_is_saturated(cmpto_j2k_enc_ctx* ctx, int perWorker, int extra) {
  if (ctx == nullptr) return 1;
  const size_t room = size_t(std::max(0, perWorker)) * ctx->workers->size() + size_t(std::max(0, extra));
  if (ctx->workers->waiting() > room) return 1;
  std::lock_guard<std::mutex> held(ctx->lock);
  return ctx->liveImages >= ctx->cfg.imageLimit ? 1 : 0;
}

int cmpto_j2k_enc_ctx_input_ended(cmpto_j2k_enc_ctx* ctx) {
  if (ctx == nullptr) return CMPTO_ERROR_ARGUMENT;
  ctx->inputEnded.store(true, std::memory_order_relaxed);
  return CMPTO_OK;
}

int cmpto_j2k_enc_cfg_create(cmpto_j2k_enc_ctx* ctx, cmpto_j2k_enc_cfg** out) {
  if (ctx == nullptr) return CMPTO_ERROR_ARGUMENT;
  const int made = make(out);
  if (made == CMPTO_OK) (*out)->ctx = ctx;
  return made;
}

int cmpto_j2k_enc_cfg_destroy(cmpto_j2k_enc_cfg* cfg) {
  delete cfg;
  return CMPTO_OK;
}

#define CMPTO_SETTER(call, test, assign)      \
  {                                           \
    if (cfg == nullptr || !(test)) return CMPTO_ERROR_ARGUMENT; \
    cmpto::StreamSettings& s = cfg->settings; \
    assign;                                   \
    return CMPTO_OK;                          \
  }

int cmpto_j2k_enc_cfg_set_resolutions(cmpto_j2k_enc_cfg* cfg, int r)
    CMPTO_SETTER(resolutions, r >= 1 && r <= 33, s.resolutions = r)
int cmpto_j2k_enc_cfg_set_codeblock_size(cmpto_j2k_enc_cfg* cfg, int w, int h)
    CMPTO_SETTER(codeblock, w >= 4 && h >= 4 && w <= 1024 && h <= 1024 && w * h <= 4096 && (w & (w - 1)) == 0 &&
                                (h & (h - 1)) == 0,
                 (s.codeblockWidth = w, s.codeblockHeight = h))
int cmpto_j2k_enc_cfg_set_precinct_size(cmpto_j2k_enc_cfg* cfg, int w, int h)
    CMPTO_SETTER(precinct, w >= 0 && h >= 0 && (w & (w - 1)) == 0 && (h & (h - 1)) == 0,
                 (s.precinctWidth = w, s.precinctHeight = h))
int cmpto_j2k_enc_cfg_set_mct(cmpto_j2k_enc_cfg* cfg, int mct) CMPTO_SETTER(mct, mct == 0 || mct == 1, s.mct = mct)
int cmpto_j2k_enc_cfg_set_size(cmpto_j2k_enc_cfg* cfg, int w, int h)
    CMPTO_SETTER(size, w > 0 && h > 0, (s.width = w, s.height = h))
int cmpto_j2k_enc_cfg_set_samples_format_type(cmpto_j2k_enc_cfg* cfg, int f)
    CMPTO_SETTER(format, f == CMPTO_422_U8_P1020 || f == CMPTO_422_U10_V210, s.format = f)
int cmpto_j2k_enc_cfg_set_progression(cmpto_j2k_enc_cfg* cfg, int p)
    CMPTO_SETTER(progression, p >= CMPTO_LRCP && p <= CMPTO_CPRL, s.progression = p)
int cmpto_j2k_enc_cfg_set_lossless(cmpto_j2k_enc_cfg* cfg, int l) CMPTO_SETTER(lossless, true, s.lossless = l != 0)
int cmpto_j2k_enc_cfg_set_rate_limit(cmpto_j2k_enc_cfg* cfg, int, int, size_t bytes)
    CMPTO_SETTER(rate, true, s.limit = bytes)
int cmpto_j2k_enc_cfg_set_tile_size(cmpto_j2k_enc_cfg* cfg, int w, int h)
    CMPTO_SETTER(tile, w >= 0 && h >= 0, (s.tileWidth = w, s.tileHeight = h))

#undef CMPTO_SETTER

int cmpto_j2k_enc_img_create(cmpto_j2k_enc_ctx* ctx, cmpto_j2k_enc_img** out) {
  if (ctx == nullptr || out == nullptr) return CMPTO_ERROR_ARGUMENT;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> held(ctx->lock);
    if (ctx->liveImages >= ctx->cfg.imageLimit) return CMPTO_ERROR_LIMIT;
    ++ctx->liveImages;
  }
  auto* image = new (std::nothrow) cmpto_j2k_enc_img();
  if (image == nullptr) {
    std::lock_guard<std::mutex> held(ctx->lock);
    --ctx->liveImages;
    return CMPTO_ERROR_MEMORY;
  }
  image->ctx = ctx;
  *out = image;
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_destroy(cmpto_j2k_enc_img* image) {
  if (image == nullptr) return CMPTO_ERROR_ARGUMENT;
  {
    std::lock_guard<std::mutex> held(image->ctx->lock);
    --image->ctx->liveImages;
  }
  delete image;
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_get_samples_buffer(cmpto_j2k_enc_img* image, size_t size, void** out) {
  if (image == nullptr || out == nullptr || size == 0 || image->submitted) return CMPTO_ERROR_ARGUMENT;
  try {
    image->samples.assign(size, 0);
  } catch (...) {
    return CMPTO_ERROR_MEMORY;
  }
  *out = image->samples.data();
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_allocate_custom_data(cmpto_j2k_enc_img* image, size_t size, void** out) {
  if (image == nullptr || out == nullptr || size == 0) return CMPTO_ERROR_ARGUMENT;
  try {
    image->custom.assign(size, 0);
  } catch (...) {
    return CMPTO_ERROR_MEMORY;
  }
  *out = image->custom.data();
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_get_custom_data(cmpto_j2k_enc_img* image, void** out, size_t* size) {
  if (image == nullptr || out == nullptr || size == nullptr) return CMPTO_ERROR_ARGUMENT;
  *out = image->custom.empty() ? nullptr : image->custom.data();
  *size = image->custom.size();
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_encode(cmpto_j2k_enc_img* image, const cmpto_j2k_enc_cfg* cfg) {
  if (image == nullptr || cfg == nullptr || cfg->ctx != image->ctx) return CMPTO_ERROR_ARGUMENT;
  if (image->submitted) return CMPTO_ERROR_STATE;
  const cmpto::StreamSettings& s = cfg->settings;
  const size_t rows = size_t(std::max(0, s.height));
  if (rows == 0 || image->samples.size() < rows * cmpto::minimumRowBytes(s.format, s.width))
    return CMPTO_ERROR_ARGUMENT;
  image->settings = s;
  image->submitted = true;
  cmpto_j2k_enc_ctx* ctx = image->ctx;
  ctx->inputEnded.store(false, std::memory_order_relaxed);
  try {
    ctx->workers->post([ctx, image, pool = ctx->workers.get()] { ctx->encode(image, *pool); });
  } catch (...) {
    image->submitted = false;
    return CMPTO_ERROR_MEMORY;
  }
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_get_cstream(cmpto_j2k_enc_img* image, void** out, size_t* size) {
  if (image == nullptr || out == nullptr || size == nullptr) return CMPTO_ERROR_ARGUMENT;
  if (!image->finished) return CMPTO_ERROR_STATE;
  *out = image->codestream.data();
  *size = image->codestream.size();
  return CMPTO_OK;
}

int cmpto_j2k_enc_img_get_message(cmpto_j2k_enc_img* image, int index, int* level, const char** text) {
  if (image == nullptr || level == nullptr || text == nullptr || index < 0) return CMPTO_ERROR_ARGUMENT;
  if (size_t(index) >= image->messages.size()) return CMPTO_ERROR_ARGUMENT;
  *level = image->messages[size_t(index)].level;
  *text = image->messages[size_t(index)].text.c_str();
  return CMPTO_OK;
}
