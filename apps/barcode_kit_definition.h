#pragma once

/**
 * @file barcode_kit_definition.h
 * @brief Internal to libtrellan: the shared data behind
 *        apps::server_query::BarcodeKitDefinition, and its making from the
 *        server proxy's kit record.
 */

#include <cstdint>
#include <string>

#include "apps/server_query.h"
#include "trellan/server_proxy.h"

namespace apps::server_query {

/** The immutable fields of one kit, shared by every copy of its definition. */
class BarcodeKitDefinition::KitDefinitionImpl {
public:
    KitDefinitionImpl(std::string kit_name, int32_t first_index, int32_t last_index, bool is_both_ends,
                      bool naming_flag, std::string name_format);

    /** The name of barcode @p index of a kit with an index range.
     *  @throws std::out_of_range when @p index is outside the range */
    std::string get_outer_barcode(int32_t index) const;

    const std::string kit_name;
    const int32_t first_index;
    const int32_t last_index;
    const bool is_both_ends;
    const bool naming_flag;
    const std::string name_format;
};

/** A definition holding the fields of @p kit, field for field. */
BarcodeKitDefinition create_barcode_kit_definition(const trellan::server_proxy::BarcodeKit& kit);

}  // namespace apps::server_query
