#pragma once

/**
 * @file reply_text.h
 * @brief The text a simple reply carries.
 */

#include <string>

#include "ipc_tools/message.h"

namespace trellan {

/** The `text` of @p reply's SimpleReplyData, up to its first NUL byte; empty
 *  when the reply holds no SimpleReplyData or no text.
 *  @throws std::runtime_error when @p reply holds no verified buffer. */
std::string simple_reply_text(const ipc_tools::Message& reply);

}  // namespace trellan
