#include "platform/BinaryStdio.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {

void SetStdioBinary() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace platform
