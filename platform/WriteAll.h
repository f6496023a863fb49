#pragma once
// The one loop that puts a whole buffer through a file descriptor.
#include <cstddef>

namespace platform {

// Writes all size bytes to fd, again after an interruption or a short write. False with errno
// set when it could not: the system's reason, or EIO for a write that took nothing, so that a
// caller never reports a stale errno.
bool WriteAll(int fd, const void* data, std::size_t size);

} // namespace platform
