#pragma once
// The bodies of the libFuzzer targets, also replayed over the kept inputs by
// the ordinary test suite.

#include <cstddef>
#include <cstdint>

// Bytes as they arrive on a connection: frames are taken off a buffer that
// grows in chunks whose sizes come from the input, as a socket would deliver
// them; every decoded message goes through the stroke decoder too.
void fuzzFrameReader(const uint8_t* data, size_t size);

// Bytes as a JSON payload: parsed, decoded as a stroke, and a valid stroke
// must survive encode and decode unchanged, and the direct writer must give
// QJsonDocument's bytes for it. The bytes as a stroke message (and wrapped
// as the stroke of one): what the direct reader takes must read the same
// through QJsonDocument. The frame reader checks each payload likewise.
void fuzzStrokeJson(const uint8_t* data, size_t size);
