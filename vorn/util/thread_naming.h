#pragma once

/**
 * @file thread_naming.h
 * @brief Naming the calling thread, so that debuggers, `top -H` and
 *        /proc/<pid>/task/<tid>/comm show what a thread is for.
 */

namespace vorn::util {

/**
 * Names the calling thread @p name.
 *
 * Linux keeps at most 15 characters of a thread name; a longer @p name is cut
 * to its first 15 characters rather than rejected. An empty name gives the
 * thread an empty name. A refusal by the system is ignored: a thread name is
 * a diagnostic aid, never worth failing the caller for.
 *
 * @param name NUL-terminated text; must not be null.
 */
void set_thread_name(const char* name);

}  // namespace vorn::util
