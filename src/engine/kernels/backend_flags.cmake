# Instruction sets of the optimised kernel builds, set per file by name so the rest of the
# library stays portable: avx2_*.cpp, avxvnni_*.cpp and avx512_*.cpp on x86-64; on aarch64
# neon_dp_*.cpp (dot product), neon_i8mm_*.cpp and neon_sve_*.cpp, while the other neon_*.cpp
# files are plain ARMv8.0 and run everywhere.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  file(GLOB avx2_sources ${CMAKE_CURRENT_LIST_DIR}/avx2_*.cpp)
  file(GLOB avx512_sources ${CMAKE_CURRENT_LIST_DIR}/avx512_*.cpp)
  file(GLOB avxvnni_sources ${CMAKE_CURRENT_LIST_DIR}/avxvnni_*.cpp)
  set_source_files_properties(${avx2_sources} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
  set_source_files_properties(${avx512_sources} PROPERTIES COMPILE_OPTIONS
    "-mavx2;-mfma;-mavx512f;-mavx512bw;-mavx512vl;-mavx512vnni")
  set_source_files_properties(${avxvnni_sources} PROPERTIES COMPILE_OPTIONS
    "-mavx2;-mfma;-mavxvnni")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  file(GLOB neon_dp_sources ${CMAKE_CURRENT_LIST_DIR}/neon_dp_*.cpp)
  set_source_files_properties(${neon_dp_sources} PROPERTIES COMPILE_OPTIONS
    "-march=armv8.2-a+dotprod")
  file(GLOB neon_i8mm_sources ${CMAKE_CURRENT_LIST_DIR}/neon_i8mm_*.cpp)
  set_source_files_properties(${neon_i8mm_sources} PROPERTIES COMPILE_OPTIONS
    "-march=armv8.2-a+dotprod+i8mm")
  file(GLOB neon_sve_sources ${CMAKE_CURRENT_LIST_DIR}/neon_sve_*.cpp)
  set_source_files_properties(${neon_sve_sources} PROPERTIES COMPILE_OPTIONS
    "-march=armv8.6-a+sve+i8mm")
endif()
