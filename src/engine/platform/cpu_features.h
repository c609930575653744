#pragma once

namespace zelvor {

// Whether the processor and the operating system support the named feature. Names are the
// usual ones of the architecture: asimddp, sve, i8mm, svei8mm on aarch64; avx2, fma,
// avx512f, avx512bw, avx512vl, avx512vnni, avxvnni on x86_64. Unknown names are not present.
bool cpu_has_feature(const char* name);

}  // namespace zelvor
