#pragma once

/**
 * @file export.h
 * @brief Marks the declarations that form the exported interface of libtrellan.
 *
 * The library is built with hidden symbols by default, so only what carries
 * TRELLAN_EXPORT can be linked against by an application. Linux with GCC or
 * Clang is the only supported platform.
 */

#define TRELLAN_EXPORT __attribute__((visibility("default")))
