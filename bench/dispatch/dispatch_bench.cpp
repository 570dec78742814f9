// The dispatch layer's share of a script call: name lookup, argument checks
// and conversion, result. The target does nothing, so the figures are the
// layer's own cost per call.
#include <benchmark/benchmark.h>

#include <string>

#include "compat/dispatch/dispatcher.h"

namespace {

using lumvara::control::DispatchArgs;
using lumvara::control::DispatchValue;

// NullTarget's answers are fixed or come straight from the arguments, so the timings below measure
// only what Invoke does around the call.
class NullTarget : public lumvara::control::DispatchTarget {
 public:
  DispatchValue InvokeMethod(int, const DispatchArgs& args) override {
    // The result is the argument count plus 65536, so each call still yields a value that depends
    // on its input: 65536 with no arguments, 65542 with six.
    return DispatchValue::Long(static_cast<int32_t>(args.size()) + 65536);
  }
  DispatchValue GetProperty(int) override { return DispatchValue::Long(1); }
  void PutProperty(int, const DispatchValue&) override {}
};

// The name is looked up inside the loop, so each iteration pays for the lookup as well as the
// invoke; the other two benchmarks resolve the id once or use a fixed one.
void BM_LookupAndInvokeGetVersion(benchmark::State& state) {
  NullTarget target;
  for (auto _ : state) {
    const int id = lumvara::control::LookupDispid("GetVersion");
    LumvaraVariant result{};
    lumvara::control::Invoke(target, id, LUMVARA_DISPATCH_METHOD, nullptr, 0, &result);
    // DoNotOptimize on lVal keeps the compiler from dropping the call, whose result nothing else
    // reads.
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_LookupAndInvokeGetVersion);

void BM_PropertyGet(benchmark::State& state) {
  NullTarget target;
  // Looked up once outside the loop, so only the property-get path is timed.
  const int id = lumvara::control::LookupDispid("SoundState");
  for (auto _ : state) {
    LumvaraVariant result{};
    lumvara::control::Invoke(target, id, LUMVARA_DISPATCH_PROPERTYGET, nullptr, 0, &result);
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_PropertyGet);

void BM_InvokePlayVideoArguments(benchmark::State& state) {
  NullTarget target;
  // Three string arguments then three 32-bit integers; as the initializers show, a string carries
  // its text in the third field and an integer its value in the second.
  const LumvaraVariant args[] = {{LUMVARA_VT_BSTR, 0, "admin"},     {LUMVARA_VT_BSTR, 0, "password"},
                                 {LUMVARA_VT_BSTR, 0, "127.0.0.1"}, {LUMVARA_VT_I4, 8080, nullptr},
                                 {LUMVARA_VT_I4, 0, nullptr},       {LUMVARA_VT_I4, 0, nullptr}};
  for (auto _ : state) {
    LumvaraVariant result{};
    // Dispid 1 is passed directly, with no lookup; the count 6 must match the length of args.
    lumvara::control::Invoke(target, 1, LUMVARA_DISPATCH_METHOD, args, 6, &result);
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_InvokePlayVideoArguments);

}  // namespace

BENCHMARK_MAIN();
