q60_add_bench(DxrWriteCacheBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriteCacheBench.cpp LIBS dxr)
q60_add_bench(DxrCycleBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CycleBench.cpp LIBS dxr)

# zstd at level 1 is the reading benchmarks' second reference where libzstd is
# installed; without it they leave that comparison out.
function(dxr_bench_use_zstd target)
  if(NOT TARGET ${target})
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  find_path(DXR_BENCH_ZSTD_INCLUDE zstd.h)
  find_library(DXR_BENCH_ZSTD_LIBRARY zstd)
  if(DXR_BENCH_ZSTD_INCLUDE AND DXR_BENCH_ZSTD_LIBRARY)
    target_include_directories(${target} PRIVATE ${DXR_BENCH_ZSTD_INCLUDE})
    target_link_libraries(${target} PRIVATE ${DXR_BENCH_ZSTD_LIBRARY})
    target_compile_definitions(${target} PRIVATE BENCH_HAVE_ZSTD=1)
  endif()
endfunction()
dxr_bench_use_zstd(DxrCycleBench)
