/*
 * Checks container arguments and builds an ExternID's text from the container name and the key
 * spec's low byte in decimal.
 */
#include "keys/ContainerNaming.h"

#include <climits>

namespace keys {

bool IsValidContainer(const char *containerName, int containerNameLen) {
    return containerName != nullptr && containerNameLen >= 0 && containerNameLen < INT_MAX;
}

ExternId::ExternId(const char *containerName, int keySpec)
    : m_text(containerName != nullptr ? containerName : "") {
    // Container "abc" with key spec 2 gives "abc2".
    m_text += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(keySpec)));
}

}  // namespace keys
