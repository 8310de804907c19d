// Key indexes of the first two families. They sign with the key pairs
// configured as "Public Key0" to "Public Key9" (with the matching "Private
// Key"), and a key index names one of them by its single digit.
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t kLargestKeyIndex = 9;

// `index` when it names one of the key pairs 0 to 9. Any other value would
// have a part signed with a pair nobody chose for it, so the run stops
// (status 255), naming the index and `source`: where the user sets it.
uint32_t RequireKeyIndex(int64_t index, const std::string& source);
