#include "vorlan/mxf/product_identification.h"

#include "vorlan/common/text_encoding.h"

namespace vorlan::mxf {

const std::string& productName() {
  static const std::string name = "fennotools " + std::to_string(kProductMajor) + "." + std::to_string(kProductMinor);
  return name;
}

const UL& productUid() {
  static const UL uid{{0x8f, 0x3c, 0x51, 0x7a, 0x2e, 0x94, 0x4b, 0x11, 0x9d, 0x60, 0x5a, 0x72, 0x4f, 0x0b, 0x13, 0xe8}};
  return uid;
}

void fillProductIdentification(MetadataSet& id, const Uuid& generation, const Timestamp& when) {
  id.setUuid("GenerationID", generation);
  id.setString("ApplicationSupplierName", u"Marloway");
  id.setString("ApplicationName", toUtf16(std::string_view(productName())));
  id.setString("ApplicationVersionString",
               toUtf16(std::to_string(kProductMajor) + "." + std::to_string(kProductMinor) + ".0"));
  id.setUL("ApplicationProductID", productUid());
  id.setProductVersion("ApplicationVersion",
                       {static_cast<uint16_t>(kProductMajor), static_cast<uint16_t>(kProductMinor), 0, 0, 1});
  id.setProductVersion("ToolkitVersion", {1, 1, 0, 10, 1});
  id.setTimestamp("FileModificationDate", when);
  id.setString("ApplicationPlatform", u"libMXF (Linux)");
}

}  // namespace vorlan::mxf
