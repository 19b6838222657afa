/*
 * Finds the first MPEG-2 sequence header in a buffer, decodes it with the extensions behind it and
 * sizes the frame buffers from the result. mpeg2InitDecoder drives the search, then hands over to
 * mpeg2ParseSequenceHeader, which ends by calling mpeg2ParseExtensions. They share one BitReader,
 * so fields have to be read in the order the stream holds them. The header comes before its
 * extensions because these build on it: the frame rate scales frame_rate_code, and a matrix
 * extension replaces matrices set earlier.
 */
#include "vorlan/bitstream/mpeg2_sequence.h"

#include <cstring>

namespace vorlan::bitstream {

// Maps coded position to natural row-by-row position: the third coded value (k = 2) belongs at 8,
// the start of the second row.
const uint8_t kMpeg2ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kMpeg2DefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionCode = 0x000001B5;
constexpr uint32_t kUserDataCode = 0x000001B2;

uint32_t bits(BitReader* r, int32_t n) { return bitReaderGetBits(r, n); }

// Takes 64 bytes in zigzag order and stores them in natural order. second may be null; otherwise
// it gets the same values, which is how a luma matrix also sets its chroma counterpart.
void readMatrix(BitReader* r, int32_t* first, int32_t* second) {
  for (int32_t k = 0; k < 64; ++k) {
    const int32_t v = static_cast<int32_t>(bits(r, 8));
    first[kMpeg2ZigZag[k]] = v;
    if (second != nullptr) second[kMpeg2ZigZag[k]] = v;
  }
}

// Codes outside 0 to 8 give -1, so a frame rate computed from them is negative; code 4 gives 30000
// / 1001, about 29.97.
double frameRateValue(int32_t code) {
  static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return code >= 0 && code <= 8 ? kRates[code] : -1;
}

void readSequenceExtension(BitReader* r, Mpeg2SequenceHeader* h) {
  h->profile_and_level_indication = bits(r, 8);
  h->progressive_sequence = bits(r, 1);
  h->chroma_format = bits(r, 2);
  h->horizontal_size_extension = bits(r, 2);
  h->vertical_size_extension = bits(r, 2);
  h->bit_rate_extension = bits(r, 12);
  bitReaderSkipBits(r, 1);
  h->vbv_buffer_size_extension = bits(r, 8);
  h->low_delay = bits(r, 1);
  h->frame_rate_extension_n = bits(r, 2);
  h->frame_rate_extension_d = bits(r, 5);
  // Table rate times (n + 1) / (d + 1): code 3 with n = 1 and d = 0 gives 2 * 25 / 1 = 50.
  h->frameRate = (h->frame_rate_extension_n + 1) * frameRateValue(h->frame_rate_code) /
                 (h->frame_rate_extension_d + 1);
}

void readDisplayExtension(BitReader* r, Mpeg2SequenceHeader* h) {
  h->displayExtensionPresent = 1;
  h->video_format = bits(r, 3);
  h->colour_description = bits(r, 1);
  if (h->colour_description) {
    h->colour_primaries = bits(r, 8);
    h->transfer_characteristics = bits(r, 8);
    h->matrix_coefficients = bits(r, 8);
  }
  h->display_horizontal_size = bits(r, 14);
  bitReaderSkipBits(r, 1);
  h->display_vertical_size = bits(r, 14);
}

void readQuantMatrixExtension(BitReader* r, Mpeg2SequenceHeader* h) {
  h->load_intra_quantiser_matrix = bits(r, 1);
  // A luma matrix overwrites the chroma one too, so the chroma matrices must be read after it to
  // win.
  if (h->load_intra_quantiser_matrix) readMatrix(r, h->intraMatrix, h->chromaIntraMatrix);
  h->load_non_intra_quantiser_matrix = bits(r, 1);
  if (h->load_non_intra_quantiser_matrix) readMatrix(r, h->nonIntraMatrix, h->chromaNonIntraMatrix);
  h->load_chroma_intra_quantiser_matrix = bits(r, 1);
  if (h->load_chroma_intra_quantiser_matrix) readMatrix(r, h->chromaIntraMatrix, nullptr);
  h->load_chroma_non_intra_quantiser_matrix = bits(r, 1);
  if (h->load_chroma_non_intra_quantiser_matrix) readMatrix(r, h->chromaNonIntraMatrix, nullptr);
}

void readPictureCodingExtension(BitReader* r, Mpeg2SequenceHeader* h) {
  h->pictureCodingExtensionPresent = 1;
  h->f_code[0][0] = bits(r, 4);
  h->f_code[0][1] = bits(r, 4);
  h->f_code[1][0] = bits(r, 4);
  h->f_code[1][1] = bits(r, 4);
  h->intra_dc_precision = bits(r, 2);
  h->picture_structure = bits(r, 2);
  int32_t* flags[] = {&h->top_field_first,   &h->frame_pred_frame_dct, &h->concealment_motion_vectors,
                      &h->q_scale_type,      &h->intra_vlc_format,     &h->alternate_scan,
                      &h->repeat_first_field, &h->chroma_420_type,     &h->progressive_frame,
                      &h->composite_display_flag};
  for (int32_t* flag : flags) *flag = bits(r, 1);
}

// 32-byte aligned planes at offsets 0, planeBytes and 2 x planeBytes.
void allocateFrame(Mpeg2FrameBuffer* frame, size_t totalBytes, size_t planeBytes) {
  frame->storage.reset(new uint8_t[totalBytes + 31]());
  const uintptr_t base = reinterpret_cast<uintptr_t>(frame->storage.get());
  // An address with base & 31 = 16 moves up 16 bytes, an aligned one 0; the 31 spare bytes cover
  // the largest move. Planes 1 and 2 stay aligned because planeBytes is a multiple of 32 in both
  // calls.
  uint8_t* aligned = frame->storage.get() + ((32 - (base & 31)) & 31);
  for (int i = 0; i < 3; ++i) frame->planes[i] = aligned + i * planeBytes;
}

}  // namespace

void mpeg2ParseSequenceHeader(BitReader* r, Mpeg2SequenceHeader* h) {
  h->valid = 1;
  h->horizontal_size = bits(r, 12);
  h->vertical_size = bits(r, 12);
  h->aspect_ratio_information = bits(r, 4);
  h->frame_rate_code = bits(r, 4);
  h->bit_rate_value = bits(r, 18);
  bitReaderSkipBits(r, 1);
  h->vbv_buffer_size_value = bits(r, 10);
  h->constrained_parameters_flag = bits(r, 1);
  h->load_intra_quantiser_matrix = bits(r, 1);
  if (h->load_intra_quantiser_matrix) {
    readMatrix(r, h->intraMatrix, nullptr);
  } else {
    for (int k = 0; k < 64; ++k) h->intraMatrix[k] = kMpeg2DefaultIntraMatrix[k];
  }
  h->load_non_intra_quantiser_matrix = bits(r, 1);
  if (h->load_non_intra_quantiser_matrix) {
    readMatrix(r, h->nonIntraMatrix, nullptr);
  } else {
    for (int k = 0; k < 64; ++k) h->nonIntraMatrix[k] = 16;
  }
  // Chroma starts as a copy of luma, and has to do so before mpeg2ParseExtensions, whose matrix
  // extension may set it apart.
  std::memcpy(h->chromaIntraMatrix, h->intraMatrix, sizeof(h->intraMatrix));
  std::memcpy(h->chromaNonIntraMatrix, h->nonIntraMatrix, sizeof(h->nonIntraMatrix));
  h->displayExtensionPresent = 0;
  mpeg2ParseExtensions(r, h);
}

// Consumes extension and user data units until another start code turns up, which stays in the
// window for the caller. Unread payload, such as user data or an extension with an unhandled id,
// is passed over by the next start-code search.
void mpeg2ParseExtensions(BitReader* r, Mpeg2SequenceHeader* h) {
  for (;;) {
    bitReaderNextStartCode(r);
    if (r->window == kExtensionCode) {
      bitReaderReload(r);
      switch (bits(r, 4)) {
        case 1: readSequenceExtension(r, h); break;
        case 2: readDisplayExtension(r, h); break;
        case 3: readQuantMatrixExtension(r, h); break;
        case 8: readPictureCodingExtension(r, h); break;
        default: break;
      }
    } else if (r->window == kUserDataCode) {
      bitReaderReload(r);
    } else {
      return;
    }
  }
}

bool mpeg2InitDecoder(Mpeg2DecodeContext* c, const uint8_t* data, uint32_t length) {
  if (c == nullptr) return false;
  bitReaderInit(&c->reader, data, length);
  for (;;) {
    if (bitReaderAtEnd(&c->reader)) return false;
    bitReaderNextStartCode(&c->reader);
    if (bitReaderAtEnd(&c->reader)) return false;
    if (bitReaderReadStartCode(&c->reader) == kSequenceHeaderCode) break;
  }
  Mpeg2SequenceHeader& h = c->header;
  // Clears fields that an absent extension would otherwise leave over from an earlier call.
  h = Mpeg2SequenceHeader{};
  mpeg2ParseSequenceHeader(&c->reader, &h);

  c->mbWidth = (h.horizontal_size + 15) / 16;
  // Interlaced heights round up to pairs of macroblock rows, as each field needs whole
  // macroblocks: 720 lines give 45 rows when progressive and 2 * (751 / 32) = 46 otherwise.
  c->mbHeight = h.progressive_sequence ? (h.vertical_size + 15) / 16 : 2 * ((h.vertical_size + 31) / 32);
  c->codedWidth = 16 * c->mbWidth;
  c->codedHeight = 16 * c->mbHeight;
  c->chromaWidth = 8 * c->mbWidth;
  if (h.chroma_format == 1) {
    c->chromaHeight = 8 * c->mbHeight;
    c->blocksPerMacroblock = 6;
  } else {
    c->chromaHeight = 16 * c->mbHeight;
    c->blocksPerMacroblock = 8;
  }
  const size_t planeBytes = static_cast<size_t>(c->codedWidth) * static_cast<size_t>(c->codedHeight);
  if (planeBytes == 0) return false;
  for (auto& frame : c->frames) allocateFrame(&frame, 3 * planeBytes, planeBytes);
  // A 1440-wide picture also gets a buffer of three planes 1920 wide, hence 3 * 1920 = 5760 bytes
  // per line.
  if (c->codedWidth == 1440) {
    const size_t wideHeight = static_cast<size_t>(c->codedHeight);
    allocateFrame(&c->wideFrame, wideHeight * 5760, 1920 * wideHeight);
  }
  c->initialised = 1;
  return true;
}

}  // namespace vorlan::bitstream
