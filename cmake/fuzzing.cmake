# The fuzz build (LUMIVALE_FUZZ=ON, made by scripts/fuzz in build-fuzz/): every library is built
# with libFuzzer's coverage hooks and under AddressSanitizer and UndefinedBehaviorSanitizer, and
# only the fuzz targets are linked with libFuzzer itself.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "LUMIVALE_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-19")
endif()

add_compile_options(-stdlib=libstdc++ -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-stdlib=libstdc++ -fsanitize=address,undefined)
# asio 1.22 looks for clang's coroutines only in <experimental/coroutine>, which libstdc++ does not
# have; clang 19 has the standard ones that asio uses under g++.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
