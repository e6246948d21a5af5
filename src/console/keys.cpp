#include "console/keys.h"
// (decoder to be written)
void KeyDecoder::feed(std::uint8_t byte, std::int64_t, std::vector<int>& out) { out.push_back(byte); }
std::int64_t KeyDecoder::deadline() const { return -1; }
void KeyDecoder::tick(std::int64_t, std::vector<int>&) {}
