#include "vorlan/mxf/identifiers.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "vorlan/mxf/header_metadata.h"

namespace vorlan::mxf {

Umid newBasicUmid() {
  // Universal label, length 0x13, instance number 0, then the material
  // number (method 0x0f in byte 11: not a method of SMPTE 330M's list).
  Umid u{0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0f, 0x20, 0x13, 0x00, 0x00, 0x00};
  const Uuid material = randomUuid();
  std::copy(material.begin(), material.end(), u.begin() + 16);
  return u;
}

Timestamp utcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday),
          static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec),
          static_cast<uint8_t>(ms / 4)};
}

}  // namespace vorlan::mxf
