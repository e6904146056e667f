// Asio coroutines that take failures as values: `co_await op(..., onError(ec))`
// sets `ec` instead of throwing.
#pragma once

#include <asio.hpp>

namespace nimbrel::relay {

inline auto onError(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace nimbrel::relay
