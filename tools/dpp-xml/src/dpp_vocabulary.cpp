#include "dpp_vocabulary.h"

namespace vorlan::dpp {

QString audioTrackLayoutText(int32_t layout, bool audioDescriptionPresent) {
  switch (layout) {
    case 28: return QStringLiteral("EBU R 123 4b (Stereo with M&E)");
    case 29: return QStringLiteral("EBU R 123 4c (Stereo with AD)");
    case 49:
      return audioDescriptionPresent ? QStringLiteral("EBU R 123 16c 5.1 with AD")
                                     : QStringLiteral("EBU R 123 16c 5.1 with M&E");
    case 50: return QStringLiteral("EBU R 123 16d with Two 5.1 languages");
    case 52: return QStringLiteral("EBU R 123 16f with Three languages");
    default: return QStringLiteral("EBU R 48 2a (Stereo Only)");
  }
}

}  // namespace vorlan::dpp
