#pragma once

/**
 * @file result_translation.h
 * @brief Internal to libtrellan: the one place where the engine's statuses,
 *        codes and answers, and the messaging layer's exceptions, become the
 *        public codes of apps/result_codes.h.
 */

#include <functional>
#include <string>

#include "apps/result_codes.h"
#include "trellan/client_status.h"
#include "trellan/pass_read_result.h"

namespace apps {

/**
 * The public status with the number of @p status.
 * @throws std::runtime_error "unrecognised trellan::ClientStatus value" for a
 *         value outside 0 to 7.
 */
ConnectionStatus to_connection_status(trellan::ClientStatus status);

/**
 * The result connect() reports for the engine's error @p code: `success` for
 * `no_error`, otherwise the code of the same name.
 * @throws std::runtime_error "unrecognised ConnectionError value" for a value
 *         outside 0 to 11.
 */
Result to_result(trellan::ConnectionError code);

/**
 * The public answer with the number of the engine's @p result.
 * @throws std::runtime_error "Unrecognised <operation> result: <value>" for a
 *         value outside 0 to 3, @p operation being "pass_read" or "pass_reads".
 */
PassReadResult to_pass_read_result(trellan::PassReadResult result, const char* operation);

/**
 * Runs @p query on the calling thread and returns its result. When it throws a
 * std::exception, hands the exception's what() text to @p on_error and returns
 * the code of the exception's kind: for the four messaging-layer exceptions
 * the code of their error state (trellan/messaging_error_state.h), so
 * timed_out, bad_request, bad_reply or invalid_response; failed for any
 * other, failures of the platform (std::bad_alloc, std::system_error)
 * included. A std::exception of @p on_error itself is dropped: the code
 * stands. An exception not derived from std::exception passes through.
 * @throws std::bad_function_call when either function is empty, before
 *         anything runs.
 */
Result get_result(const std::function<Result()>& query, const std::function<void(std::string)>& on_error);

}  // namespace apps
