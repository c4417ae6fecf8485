// The Vyn language on the path of an SCPI instrument: compiling a setup of
// templates, and running a compiled template per instrument call.
#include "SDX/Vyn/VynCompiler.hpp"
#include "SDX/Vyn/VynInterpreter.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A 40-line instrument setup as a feature set's templates make it: one
// template per line, with the variables the SCPI run state sets.
std::vector<std::string> SetupTemplates()
{
    std::vector<std::string> lines = {
        "*CLS",
        ":INIT:CONT {SweepContinuous}",
        ":FORM:BORD {ByteOrder}",
        ":UNIT:POW {PowerUnit}",
        ":FREQ:CENT {FrequencyCenter}",
        ":FREQ:SPAN {FrequencySpan}",
        ":SWE:POIN {SweepPoints}",
        ":SWE:TIME:AUTO {Setup_SweepTime_Auto}",
        ":SWE:TIME {Setup_SweepTime * 1000} MS",
        ":BAND:RES {FrequencySpan / (SweepPoints - 1) * 2}",
    };
    for (int i = 0; lines.size() < 40; ++i)
        lines.push_back(":SENS:SETUP" + std::to_string(i) + " {Setup_Option" + std::to_string(i % 5) +
                        "}{Setup_Flag and ',ON' or ',OFF'}");
    return lines;
}

void SetVariables(qel::VynInterpreter& vyn)
{
    vyn.SetVariable("SweepContinuous", std::int64_t{0});
    vyn.SetVariable("ByteOrder", qel::VynString("SWAP"));
    vyn.SetVariable("PowerUnit", qel::VynString("DBM"));
    vyn.SetVariable("FrequencyCenter", qel::Frequency(2.4123456e9));
    vyn.SetVariable("FrequencySpan", qel::Frequency(100e6));
    vyn.SetVariable("SweepPoints", std::int64_t{1001});
    vyn.SetVariable("Setup_SweepTime_Auto", std::int64_t{0});
    vyn.SetVariable("Setup_SweepTime", 0.05);
    vyn.SetVariable("Setup_Flag", std::int64_t{1});
    for (int i = 0; i < 5; ++i)
        vyn.SetVariable("Setup_Option" + std::to_string(i), std::int64_t{i});
}

void BM_VynCompileSetup40Lines(benchmark::State& state)
{
    const std::vector<std::string> lines = SetupTemplates();
    const qel::VynCompiler compiler;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            qel::VynByteCode code = compiler.Compile(line);
            benchmark::DoNotOptimize(code.instructions.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_VynCompileSetup40Lines)->Unit(benchmark::kMicrosecond);

// What the run state does per setup: Run recompiles every template.
void BM_VynRunSetup40Lines(benchmark::State& state)
{
    const std::vector<std::string> lines = SetupTemplates();
    qel::VynInterpreter vyn;
    SetVariables(vyn);
    for (auto _ : state) {
        for (const std::string& line : lines)
            vyn.Run(line);
        benchmark::DoNotOptimize(vyn.TakeOutput());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_VynRunSetup40Lines)->Unit(benchmark::kMicrosecond);

// One compiled template run per instrument call.
void BM_VynRunCompiledTemplate(benchmark::State& state)
{
    const char* source = state.range(0) == 0 ? ":FREQ:CENT {FrequencyCenter}"
                                             : ":BAND:RES {FrequencySpan / (SweepPoints - 1) * 2}";
    const qel::VynByteCode code = qel::VynCompiler().Compile(source);
    qel::VynInterpreter vyn;
    SetVariables(vyn);
    for (auto _ : state) {
        vyn.Run(code);
        benchmark::DoNotOptimize(vyn.TakeOutput());
    }
}
BENCHMARK(BM_VynRunCompiledTemplate)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
