#include "vorn/data_wrappers/data_set.h"

namespace vorn::data_wrappers::v2 {

namespace {

// The text inside a freshly cloned string owner. The owner's type is checked by
// name (as std::type_info compares), so an owner made by another compiled copy
// of this code is recognised too.
std::string* owned_text(DataSetData::OwnerBase& owner) {
    auto* string_owner = dynamic_cast<DataSetData::OwnerType<std::string>*>(&owner);
    return string_owner == nullptr ? nullptr : &string_owner->value;
}

}  // namespace

DataSetData::DataSetData(const DataSetData& other) {
    *this = other;
}

DataSetData::DataSetData(DataSetData&& other) {
    // The members' own construction (which allocates the empty metadata map) is
    // done before anything is taken from other, so a failure leaves it intact.
    *this = std::move(other);
}

DataSetData& DataSetData::operator=(const DataSetData& other) {
    if (this == &other) {
        return *this;
    }
    // Everything that can fail is built first; this data set changes only after.
    std::unique_ptr<OwnerBase> new_owner = other.owner ? other.owner->clone() : nullptr;
    Metadata new_metadata(other.metadata);
    std::vector<Field> new_fields(other.fields);

    if (new_owner) {
        data = new_owner->data_ptr();
        text = other.text != nullptr ? owned_text(*new_owner) : nullptr;
    } else {
        data = other.data;
        text = other.text;
    }
    owner = std::move(new_owner);
    type = other.type;
    element_size = other.element_size;
    count = other.count;
    rows = other.rows;
    cols = other.cols;
    fields.swap(new_fields);
    metadata.swap(new_metadata);
    return *this;
}

DataSetData& DataSetData::operator=(DataSetData&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    data = other.data;
    text = other.text;
    type = other.type;
    element_size = other.element_size;
    count = other.count;
    rows = other.rows;
    cols = other.cols;
    fields.swap(other.fields);
    owner.swap(other.owner);
    metadata.swap(other.metadata);
    // other now holds this data set's former contents: release them.
    other.clear();
    return *this;
}

void DataSetData::clear() noexcept {
    data = nullptr;
    text = nullptr;
    type = DataSetType::none;
    element_size = 0;
    count = 0;
    rows = 0;
    cols = 0;
    fields.clear();
    owner.reset();
    metadata.clear();
}

void DataSetData::own(std::string&& new_text) {
    // The text is moved before its address is taken: a short string lives
    // inside the std::string object itself, so only the owner's copy is stable.
    auto new_owner = std::make_unique<OwnerType<std::string>>(std::move(new_text));
    new_text.clear();
    clear();
    text = &new_owner->value;
    data = new_owner->data_ptr();
    element_size = text->size() + 1;
    count = 1;
    type = DataSetType::owned_string;
    owner = std::move(new_owner);
}

void DataSetData::own(DataTable&& table) {
    std::vector<Field> new_fields(table.fields);
    // Moving the row vector keeps its bytes where they are.
    auto new_owner = std::make_unique<OwnerType<DataTable>>(std::move(table));
    table = DataTable{};
    clear();
    DataTable& owned = new_owner->value;
    type = DataSetType::table;
    data = owned.row_data.empty() ? nullptr : owned.row_data.data();
    element_size = owned.row_size;
    count = owned.num_rows;
    fields.swap(new_fields);
    owner = std::move(new_owner);
}

void DataSetData::check_element_type(DataSetType requested) const {
    if (type != requested) {
        throw std::runtime_error("Invalid array type requested.");
    }
}

void DataSetData::check_matrix_fits(uint64_t view_rows, uint64_t view_cols) const {
    if (view_cols != 0 && view_rows > count / view_cols) {
        throw std::out_of_range("Matrix view exceeds the data set.");
    }
}

}  // namespace vorn::data_wrappers::v2
