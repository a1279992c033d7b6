#pragma once
// Writing a whole buffer to a file descriptor.
#include <optional>
#include <string_view>

namespace derevu::util {

/// Writes all of `bytes` to `fd`, resuming after short writes and interrupts. Nothing when all was
/// written, else the errno of the failure (EIO when the descriptor takes no more bytes).
std::optional<int> write_all(int fd, std::string_view bytes);

}  // namespace derevu::util
