// libFuzzer entry: bytes of a connection through the frame reader.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzFrameReader(data, size);
    return 0;
}
