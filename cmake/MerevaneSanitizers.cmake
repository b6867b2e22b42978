# With MEREVANE_SANITIZE every target is built with ASan and UBSan; UBSan findings abort.
if(MEREVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz build instruments every object for libFuzzer's coverage; the fuzz targets add the fuzzer's main.
if(MEREVANE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer
                        -fsanitize-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ubsan-ignore.txt)
    add_link_options(-fsanitize=address,undefined)
endif()
