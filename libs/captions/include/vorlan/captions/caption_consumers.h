// The SDK's caption-chain callbacks under the names the caption code uses.
#pragma once

#include "trv/captions.h"

namespace vorlan::captions {

using CCTextConsumer = ::TRVCCTextConsumer;

namespace cea608 {
using XDSConsumer = ::TRVXDSConsumer;
using VChipConsumer = ::TRVVChipConsumer;
using VChipRating = ::TRVVChipRating;
}  // namespace cea608

}  // namespace vorlan::captions
