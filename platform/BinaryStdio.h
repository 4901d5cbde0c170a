// Standard input and output carrying raw bytes: Windows translates line ends
// in text mode, so tools that pipe binary data switch both streams first.
#pragma once

namespace platform {

// Puts stdin and stdout into binary mode; nothing to do on POSIX systems.
void SetStdioBinary();

}  // namespace platform
