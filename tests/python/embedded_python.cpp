#include "tests/python/embedded_python.h"

#include <memory>

#include <gtest/gtest.h>

#include "python/align_results.h"
#include "python/enumerations.h"

namespace py = pybind11;

// What the conversions need of the module: the alignment record dtype and the
// enumerations (read_priority) that read dictionaries hold.
PYBIND11_EMBEDDED_MODULE(pelmora_conversion_support, module) {
    apps::register_align_results_dtype();
    pelmora::add_enumerations(module);
}

namespace pelmora_test {

namespace {

class EmbeddedPython : public ::testing::Environment {
public:
    void SetUp() override {
        m_interpreter = std::make_unique<py::scoped_interpreter>();
        py::module_::import("pelmora_conversion_support");
        py::globals()["np"] = py::module_::import("numpy");
    }
    void TearDown() override { m_interpreter.reset(); }

private:
    std::unique_ptr<py::scoped_interpreter> m_interpreter;
};

const auto* const embedded_python = ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

}  // namespace

py::object python_eval(const char* expression, py::dict locals) {
    // One namespace, so that comprehensions see the locals too.
    py::dict scope = py::globals().attr("copy")();
    scope.attr("update")(locals);
    return py::eval(expression, scope);
}

}  // namespace pelmora_test
