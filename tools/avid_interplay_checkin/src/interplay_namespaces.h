#pragma once
// The Interplay Assets service's namespaces (also in interplay_assets.h,
// from which soapcpp2 makes the client code).
namespace vorlan::interplay {

inline constexpr const char* kAssetsNamespace = "http://avid.com/interplay/ws/assets";
inline constexpr const char* kTypesNamespace = "http://avid.com/interplay/ws/assets/types";

}  // namespace vorlan::interplay
