/*
 * Gives each barcode kit an immutable, shared definition and names its barcodes. A
 * BarcodeKitDefinition holds only a shared pointer to a const KitDefinitionImpl, so copies of a
 * definition share one set of fields and none can change them. create_barcode_kit_definition
 * copies the server proxy's kit record into a new definition. A barcode name is either the kit's
 * name_format, when the kit has no index range, or the barcode_naming generator's result for an
 * index inside the range.
 */
#include "apps/barcode_kit_definition.h"

#include <stdexcept>
#include <utility>

#include "vorn/util/barcode_naming.h"

namespace apps::server_query {

BarcodeKitDefinition::KitDefinitionImpl::KitDefinitionImpl(std::string kit_name, int32_t first_index,
                                                           int32_t last_index, bool is_both_ends, bool naming_flag,
                                                           std::string name_format)
        : kit_name(std::move(kit_name)), first_index(first_index), last_index(last_index), is_both_ends(is_both_ends),
          naming_flag(naming_flag), name_format(std::move(name_format)) {}

std::string BarcodeKitDefinition::KitDefinitionImpl::get_outer_barcode(int32_t index) const {
    // The range is inclusive at both ends: with first_index 1 and last_index 12, indices 1 and 12
    // are named, while 0 and 13 throw.
    if (index < first_index || index > last_index) {
        throw std::out_of_range("get_outer_barcode index " + std::to_string(index) + " out of range [" +
                                std::to_string(first_index) + " .. " + std::to_string(last_index) + "]");
    }
    return vorn::util::barcode_naming::generate_normalised_id(name_format, index, naming_flag);
}

BarcodeKitDefinition::BarcodeKitDefinition(std::string kit_name, int32_t first_index, int32_t last_index,
                                           bool is_both_ends, bool naming_flag, std::string name_format)
        : m_impl(std::make_shared<const KitDefinitionImpl>(std::move(kit_name), first_index, last_index, is_both_ends,
                                                           naming_flag, std::move(name_format))) {}

std::string BarcodeKitDefinition::kit_name() const {
    return m_impl->kit_name;
}

int32_t BarcodeKitDefinition::first_index() const {
    return m_impl->first_index;
}

int32_t BarcodeKitDefinition::last_index() const {
    return m_impl->last_index;
}

bool BarcodeKitDefinition::is_both_ends() const {
    return m_impl->is_both_ends;
}

// The second index is accepted but not read, so two-index calls name a barcode by its first index
// alone.
std::string BarcodeKitDefinition::generate_barcode_name(int32_t index, int32_t /*second_index*/) const {
    // A kit without an index range has one name for every barcode.
    if (m_impl->first_index < 0 || m_impl->first_index > m_impl->last_index) {
        // A negative first_index or first_index above last_index counts as no range; for example,
        // first_index -1 returns name_format for any index, and no bounds check is made.
        return m_impl->name_format;
    }
    return m_impl->get_outer_barcode(index);
}

BarcodeKitDefinition create_barcode_kit_definition(const trellan::server_proxy::BarcodeKit& kit) {
    return BarcodeKitDefinition(kit.kit_name, kit.first_index, kit.last_index, kit.is_both_ends, kit.naming_flag,
                                kit.name_format);
}

}  // namespace apps::server_query
