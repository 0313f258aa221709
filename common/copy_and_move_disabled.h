#pragma once

/**
 * @file copy_and_move_disabled.h
 * @brief A private base that makes its derived class neither copyable nor movable.
 */

namespace common {

/** Derive privately as `copy_and_move_disabled<Derived>`; the parameter keeps
 *  the bases of unrelated classes distinct types. */
template <typename Derived>
class copy_and_move_disabled {
protected:
    copy_and_move_disabled() = default;
    ~copy_and_move_disabled() = default;

public:
    copy_and_move_disabled(const copy_and_move_disabled&) = delete;
    copy_and_move_disabled& operator=(const copy_and_move_disabled&) = delete;
    copy_and_move_disabled(copy_and_move_disabled&&) = delete;
    copy_and_move_disabled& operator=(copy_and_move_disabled&&) = delete;
};

}  // namespace common
