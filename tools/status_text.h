// Human sentences for the module's status codes.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// One sentence, capitalised and ending in a full stop, for every status the
// module can answer (and a fallback naming the number for any other).
std::string statusSentence(int32_t status);

}  // namespace tool
