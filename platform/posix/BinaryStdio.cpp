#include "platform/BinaryStdio.h"

namespace platform {

void SetStdioBinary() {}

}  // namespace platform
