// libFuzzer entry: a JSON payload through the stroke decoder and back.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzStrokeJson(data, size);
    return 0;
}
