// Vyn templates come from feature-set files that users import and edit: any
// bytes must compile and run to output lines or one of the language's own
// errors, never crash or hang.
#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/VynCompiler.hpp"
#include "SDX/Vyn/VynInterpreter.hpp"

#include <Exceptions.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string_view>

namespace {

// The parser's console listener writes every syntax error to standard error;
// thousands of mutated templates would bury the driver's own report.
class QuietStandardError final {
public:
    QuietStandardError() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~QuietStandardError()
    {
        std::cerr.rdbuf(saved_);
        std::cerr.clear();
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    std::streambuf* saved_;
};

void SetVariables(qel::VynInterpreter& vyn)
{
    vyn.SetVariable("FrequencyCenter", qel::Frequency(2.4123456e9));
    vyn.SetVariable("f", qel::Frequency(1e6));
    vyn.SetVariable("n", std::int64_t{401});
    vyn.SetVariable("m", std::numeric_limits<std::int64_t>::min());
    vyn.SetVariable("x", std::numeric_limits<double>::quiet_NaN());
    vyn.SetVariable("l", qel::DecibelMilliwatts(-20.0f));
    vyn.SetVariable("s", qel::VynString("SA"));
    vyn.SetVariable("a", qel::VynFeatureAuto{});
    vyn.SetVariable("u", qel::VynFeatureUnset{});
    vyn.SetVariable("z", qel::Nil{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const QuietStandardError quiet;

    qel::VynInterpreter vyn;
    SetVariables(vyn);
    // Twice, so that the second run meets the slots and variables of the first.
    for (int run = 0; run < 2; ++run) {
        try {
            vyn.Run(source);
        } catch (const qel::Error&) {
        } catch (const antlr4::IllegalArgumentException&) {
        }
    }
    // What a run adds always ends in the line feed of its last instruction
    // (string values may hold further line feeds of their own).
    const std::string output = vyn.TakeOutput();
    if (!output.empty() && output.back() != '\n')
        std::abort();
    if (!vyn.TakeOutput().empty())
        std::abort();
    return 0;
}
