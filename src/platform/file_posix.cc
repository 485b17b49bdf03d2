// File-system queries over POSIX.
#include <sys/stat.h>

#include "platform/file.h"

namespace platform {

int32_t fileSize(const char* name, int64_t* size) {
    struct stat status;
    if (name == nullptr || size == nullptr || ::stat(name, &status) != 0) {
        return -1;
    }
    // The build sets _FILE_OFFSET_BITS=64, so st_size holds sizes past 4 GiB
    // on 32-bit systems too.
    static_assert(sizeof(status.st_size) == sizeof(int64_t), "64-bit file offsets");
    *size = static_cast<int64_t>(status.st_size);
    return 0;
}

}  // namespace platform
