#pragma once

/**
 * @file result_translation.h
 * @brief Internal to libtrellan: turns the engine's statuses and the messaging
 *        layer's exceptions into the public codes of apps/result_codes.h.
 */

#include <functional>
#include <string>

#include "apps/result_codes.h"
#include "trellan/client_status.h"

namespace apps {

/**
 * The public status with the number of @p status.
 * @throws std::runtime_error "unrecognised trellan::ClientStatus value" for a
 *         value outside 0 to 7.
 */
ConnectionStatus to_connection_status(trellan::ClientStatus status);

/**
 * Runs @p query on the calling thread and returns its result. When it throws a
 * std::exception, hands the exception's what() text to @p on_error and returns
 * the code of the exception's kind: timed_out, bad_request, bad_reply,
 * invalid_response for the four messaging-layer exceptions, failed for any
 * other. An exception not derived from std::exception passes through.
 * @throws std::bad_function_call when either function is empty, before
 *         anything runs.
 */
Result get_result(const std::function<Result()>& query, const std::function<void(std::string)>& on_error);

}  // namespace apps
