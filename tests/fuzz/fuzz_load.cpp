// libFuzzer entry: any bytes as an AI data file.
#include <cstdio>
#include <cstdlib>

#include "load_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = flipwise::fuzz::check_load(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "load_bin broke its promise: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
